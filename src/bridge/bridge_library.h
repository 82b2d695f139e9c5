// The one seam between the system and the hardware: the nine calls of the bridge vendor's D2XX and
// FT4222 libraries, status 0 = success. A binding fills the table: the vendor libraries loaded at
// run time, the simulated board, or a scripted fake in tests.
#pragma once

#include <cstdint>

using FtHandle = void*;
using FtStatus = uint32_t;

constexpr uint32_t ftOpenByLocation = 4;

struct BridgeLibrary {
    // D2XX
    FtStatus (*FT_CreateDeviceInfoList)(uint32_t* count);
    FtStatus (*FT_GetDeviceInfoDetail)(uint32_t index, uint32_t* flags, uint32_t* type, uint32_t* id,
                                       uint32_t* locId, char* serialNumber /* 16 */,
                                       char* description /* 64 */, FtHandle* handle);
    FtStatus (*FT_OpenEx)(void* arg, uint32_t flags, FtHandle* handle); // arg: the LocId by value
    FtStatus (*FT_Close)(FtHandle handle);
    // FT4222 I2C master
    FtStatus (*FT4222_I2CMaster_Init)(FtHandle handle, uint32_t kbps);
    FtStatus (*FT4222_I2CMaster_Reset)(FtHandle handle);
    FtStatus (*FT4222_I2CMaster_Write)(FtHandle handle, uint16_t slave, uint8_t* buffer, uint16_t size,
                                       uint16_t* sizeTransferred);
    FtStatus (*FT4222_I2CMaster_Read)(FtHandle handle, uint16_t slave, uint8_t* buffer, uint16_t size,
                                      uint16_t* sizeTransferred);
    FtStatus (*FT4222_UnInitialize)(FtHandle handle);
};

// The binding in use; set once at program start, before any command runs.
extern const BridgeLibrary* bridgeLibrary;

// How the fixed pauses of the transactions pass: a real sleep, or the simulated board's clock.
extern void (*bridgePause)(uint32_t milliseconds);
