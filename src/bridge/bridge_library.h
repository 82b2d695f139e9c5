// The one seam between the system and the hardware: the nine calls of the bridge vendor's D2XX and
// FT4222 libraries, status 0 = success, and the pause between transactions. A binding is an object
// that owns its state (the loaded libraries, the simulated board, a test's script); the program builds
// the one it uses in main and hands it down to every command.
#pragma once

#include "platform/platform.h"

#include <cstdint>
#include <vector>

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
    // A binding that reaches the bus through an i2c-dev adapter instead of an FTDI bridge names it once
    // it is listed; an empty node for the FT4222 bindings.
    virtual platform::I2cAdapter Adapter() const;
    // The i2c-dev adapters the program can reach, for the listing of bridges; none on the simulated
    // board.
    virtual std::vector<platform::I2cAdapter> ReachableAdapters() const;
    // Whether the chip search leaves the address alone. The FT4222's bus holds the chip alone, so it
    // tries every address; a shared bus keeps its reserved addresses and other drivers' devices.
    virtual bool SearchSkips(uint16_t slave);
};
