// The FTDI D2XX and FT4222 I2C master calls over the simulated board, with the vendor's parameter
// lists: status 0 on success. Handles are opaque and valid while their device is open.
#pragma once

#include <cstdint>
#include <cstdio>

namespace sim {

using Handle = void*;

constexpr uint32_t statusOk = 0;
constexpr uint32_t statusInvalidHandle = 1;
constexpr uint32_t statusDeviceNotFound = 2;
constexpr uint32_t statusDeviceNotOpened = 3;
constexpr uint32_t statusIoError = 4;
constexpr uint32_t statusInvalidParameter = 6;
constexpr uint32_t statusOtherError = 18; // a fault the board file asks for
constexpr uint32_t statusNotI2cMaster = 1003;

constexpr uint32_t openByLocation = 4;

uint32_t CreateDeviceInfoList(uint32_t* count);
uint32_t GetDeviceInfoDetail(uint32_t index, uint32_t* flags, uint32_t* type, uint32_t* id, uint32_t* locId,
                             char* serialNumber /* 16 */, char* description /* 64 */, Handle* handle);
uint32_t OpenEx(void* arg, uint32_t flags, Handle* handle);
uint32_t Close(Handle handle);
uint32_t I2CMasterInit(Handle handle, uint32_t kbps);
uint32_t I2CMasterReset(Handle handle);
uint32_t I2CMasterWrite(Handle handle, uint16_t slave, uint8_t* buffer, uint16_t size,
                        uint16_t* sizeTransferred);
uint32_t I2CMasterRead(Handle handle, uint16_t slave, uint8_t* buffer, uint16_t size,
                       uint16_t* sizeTransferred);
uint32_t UnInitialize(Handle handle);

// Every call, once made, as one line of the log: its number in the run, its name (list, detail, open,
// close, init, reset, write, read, uninit) and status; a detail query adds the index, a transfer the
// slave address and the bytes written or read. Null: no log.
void SetCallLog(FILE* log);

// The tool's fixed pauses: they move the board clock.
void Pause(uint32_t milliseconds);

} // namespace sim
