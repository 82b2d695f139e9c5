// The tool's binding on a Linux i2c-dev adapter (KORV47XX_I2C): the adapter stands as the one FT4222
// listed, so the link, its state lines and every command stay as they are; each FT4222 write or read
// is one message of one I2C_RDWR call, so the chip sees the same transactions.
#pragma once

#include "bridge/bridge_library.h"
#include "platform/platform.h"

#include <string>
#include <vector>

// The node `choice` names: a path as it is, else the one adapter of that name. False, with the line to
// print in `refusal`, when no adapter or several carry the name.
bool ResolveI2cAdapter(const std::string& choice, const std::vector<platform::I2cAdapter>& adapters,
                       platform::I2cAdapter& adapter, std::string& refusal);

class I2cDevBridge : public BridgeLibrary {
  public:
    // `choice`: KORV47XX_I2C; `bridgeChoice`: KORV47XX_BRIDGE, which chooses an FT4222 and so cannot
    // be had together with an adapter.
    I2cDevBridge(std::string choice, std::string bridgeChoice);
    ~I2cDevBridge() override;
    I2cDevBridge(const I2cDevBridge&) = delete;
    I2cDevBridge& operator=(const I2cDevBridge&) = delete;

    FtStatus FT_CreateDeviceInfoList(uint32_t* count) override;
    FtStatus FT_GetDeviceInfoDetail(uint32_t index, uint32_t* flags, uint32_t* type, uint32_t* id,
                                    uint32_t* locId, char* serialNumber, char* description,
                                    FtHandle* handle) override;
    FtStatus FT_OpenEx(void* arg, uint32_t flags, FtHandle* handle) override;
    FtStatus FT_Close(FtHandle handle) override;
    FtStatus FT4222_I2CMaster_Init(FtHandle handle, uint32_t kbps) override;
    FtStatus FT4222_I2CMaster_Reset(FtHandle handle) override;
    FtStatus FT4222_I2CMaster_Write(FtHandle handle, uint16_t slave, uint8_t* buffer, uint16_t size,
                                    uint16_t* sizeTransferred) override;
    FtStatus FT4222_I2CMaster_Read(FtHandle handle, uint16_t slave, uint8_t* buffer, uint16_t size,
                                   uint16_t* sizeTransferred) override;
    FtStatus FT4222_UnInitialize(FtHandle handle) override;
    platform::I2cAdapter Adapter() const override;
    std::vector<platform::I2cAdapter> ReachableAdapters() const override;
    // The general call and the other reserved addresses (0x00-0x07, 0x78-0x7F), and every address a
    // kernel driver holds, as i2cdetect leaves them.
    bool SearchSkips(uint16_t slave) override;

  private:
    // At the first listing: the choice checked, the node opened and its plain I2C checked. A failure
    // is printed in one red line, and from then on nothing is listed.
    bool Attach();
    FtStatus Transfer(FtHandle handle, uint16_t slave, bool read, uint8_t* buffer, uint16_t size,
                      uint16_t* sizeTransferred);

    std::string choice;
    std::string bridgeChoice;
    bool tried = false;
    platform::I2cAdapter adapter;
    platform::I2cBus bus = platform::noI2cBus;
    bool open = false;
};
