// The tool's binding: the bridge vendor's D2XX and FT4222 libraries, loaded at the first call, so
// that commands which never touch the bridge never need them.
#pragma once

#include "link/bridge_library.h"
#include "link/empty_binding.h"

// Our own declarations of the vendor's entry points.
struct VendorEntries {
    FtStatus (*FT_CreateDeviceInfoList)(uint32_t* count);
    FtStatus (*FT_GetDeviceInfoDetail)(uint32_t index, uint32_t* flags, uint32_t* type, uint32_t* id,
                                       uint32_t* locId, char* serialNumber, char* description,
                                       FtHandle* handle);
    FtStatus (*FT_OpenEx)(void* arg, uint32_t flags, FtHandle* handle);
    FtStatus (*FT_Close)(FtHandle handle);
    FtStatus (*FT4222_I2CMaster_Init)(FtHandle handle, uint32_t kbps);
    FtStatus (*FT4222_I2CMaster_Reset)(FtHandle handle);
    FtStatus (*FT4222_I2CMaster_Write)(FtHandle handle, uint16_t slave, uint8_t* buffer, uint16_t size,
                                       uint16_t* sizeTransferred);
    FtStatus (*FT4222_I2CMaster_Read)(FtHandle handle, uint16_t slave, uint8_t* buffer, uint16_t size,
                                      uint16_t* sizeTransferred);
    FtStatus (*FT4222_UnInitialize)(FtHandle handle);
};

// Every call binds on the first one: the libraries load and all nine entry points resolve. A library
// or entry point that is missing is reported in one red line, and from then on the binding answers as
// the empty one: no FTDI device is attached.
class VendorBridge : public BridgeLibrary {
  public:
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

  private:
    // The entries once loaded; null when they could not be had. Loads once per run, so a failure is
    // reported once.
    const VendorEntries* Bind();

    bool tried = false;
    bool bound = false;
    VendorEntries entries{};
    EmptyBridge empty;
};
