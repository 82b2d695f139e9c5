// What the FT4222 link goes through: the nine calls of the bridge vendor's D2XX and FT4222 libraries,
// status 0 = success, and the pause between transactions. A binding is an object that owns its state
// (the loaded libraries, the simulated board, a test's script).
#pragma once

#include <cstdint>

using FtHandle = void*;
using FtStatus = uint32_t;

constexpr uint32_t ftOpenByLocation = 4;
// FT_OpenEx's status for a device another process has open.
constexpr FtStatus ftDeviceNotOpened = 3;
// Bit 0 of a device's flags: it is open.
constexpr uint32_t ftFlagOpen = 1;

class BridgeLibrary {
  public:
    virtual ~BridgeLibrary() = default;
    // D2XX
    virtual FtStatus FT_CreateDeviceInfoList(uint32_t* count) = 0;
    virtual FtStatus FT_GetDeviceInfoDetail(uint32_t index, uint32_t* flags, uint32_t* type, uint32_t* id,
                                            uint32_t* locId, char* serialNumber /* 16 */,
                                            char* description /* 64 */, FtHandle* handle) = 0;
    virtual FtStatus FT_OpenEx(void* arg, uint32_t flags, FtHandle* handle) = 0; // arg: the LocId by value
    virtual FtStatus FT_Close(FtHandle handle) = 0;
    // FT4222 I2C master
    virtual FtStatus FT4222_I2CMaster_Init(FtHandle handle, uint32_t kbps) = 0;
    virtual FtStatus FT4222_I2CMaster_Reset(FtHandle handle) = 0;
    virtual FtStatus FT4222_I2CMaster_Write(FtHandle handle, uint16_t slave, uint8_t* buffer, uint16_t size,
                                            uint16_t* sizeTransferred) = 0;
    virtual FtStatus FT4222_I2CMaster_Read(FtHandle handle, uint16_t slave, uint8_t* buffer, uint16_t size,
                                           uint16_t* sizeTransferred) = 0;
    virtual FtStatus FT4222_UnInitialize(FtHandle handle) = 0;
    // How the fixed pauses of the transactions pass: a real sleep, unless the binding keeps a clock of
    // its own (the simulated board).
    virtual void Pause(uint32_t milliseconds);
};
