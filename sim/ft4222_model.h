// The FTDI D2XX and FT4222 I2C master calls over a simulated board, with the vendor's parameter lists
// after the board: status 0 on success. Handles are opaque and valid while their device is open.
#pragma once

#include <cstdint>
#include <cstdio>

namespace sim {

struct Board;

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

uint32_t CreateDeviceInfoList(Board& board, uint32_t* count);
uint32_t GetDeviceInfoDetail(Board& board, uint32_t index, uint32_t* flags, uint32_t* type, uint32_t* id,
                             uint32_t* locId, char* serialNumber /* 16 */, char* description /* 64 */,
                             Handle* handle);
uint32_t OpenEx(Board& board, void* arg, uint32_t flags, Handle* handle);
uint32_t Close(Board& board, Handle handle);
uint32_t I2CMasterInit(Board& board, Handle handle, uint32_t kbps);
uint32_t I2CMasterReset(Board& board, Handle handle);
uint32_t I2CMasterWrite(Board& board, Handle handle, uint16_t slave, uint8_t* buffer, uint16_t size,
                        uint16_t* sizeTransferred);
uint32_t I2CMasterRead(Board& board, Handle handle, uint16_t slave, uint8_t* buffer, uint16_t size,
                       uint16_t* sizeTransferred);
uint32_t UnInitialize(Board& board, Handle handle);

// A transfer on the board's I2C bus through an adapter of its own (a Linux i2c-dev node standing for
// the board): the board file's faults and the call log count it as the bridge's write or read call.
uint32_t BusTransfer(Board& board, bool write, uint16_t slave, uint8_t* buffer, uint16_t size);

// The tool's fixed pauses: they move the board clock.
void Pause(Board& board, uint32_t milliseconds);

} // namespace sim
