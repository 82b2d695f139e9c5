// The simulator build's binding of the bridge library interface: the calls and the clocks of the
// simulated boards, which the binding works on and its owner keeps.
#pragma once

#include "link/bridge_library.h"
#include "sim/board.h"

#include <vector>

class SimulatedBridge : public BridgeLibrary {
  public:
    explicit SimulatedBridge(std::vector<sim::Board>& simulated) : boards(simulated) {}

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
    void Pause(uint32_t milliseconds) override;

  private:
    std::vector<sim::Board>& boards;
};
