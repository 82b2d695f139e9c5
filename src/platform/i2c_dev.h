// Linux i2c-dev adapters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// An I2C adapter as i2c-dev shows it: its node ("/dev/i2c-3") and its name
// (/sys/class/i2c-dev/i2c-3/name).
struct I2cAdapter {
    std::string node;
    std::string name;
};

// The i2c-dev adapters the system lists, by bus number. Windows: none.
std::vector<I2cAdapter> ListI2cAdapters();

// An adapter open for I2C transfers; noI2cBus when none.
using I2cBus = intptr_t;
inline constexpr I2cBus noI2cBus = -1;

// Why this system has no i2c-dev adapters at all (Windows); null where it has them.
extern const char* const i2cDevMissing;

// Opens an i2c-dev node for plain I2C transfers. noI2cBus, with the reason in `reason`, when the node
// does not exist, is not an i2c-dev node, cannot be opened (permission: what gives access) or its
// adapter offers no plain I2C transfers. Windows: always noI2cBus, for i2cDevMissing.
I2cBus OpenI2cBus(const std::string& node, std::string& reason);

// One transfer of `size` bytes to or from the 7-bit slave address: one message of one I2C_RDWR call.
// False when the adapter reports a failure (a slave that does not acknowledge among them).
bool I2cTransfer(I2cBus bus, uint16_t slave, bool read, uint8_t* buffer, uint16_t size);

// Whether a kernel driver holds the device at the 7-bit address (I2C_SLAVE answers EBUSY). I2C_RDWR
// would reach it all the same. Windows: never.
bool I2cAddressBusy(I2cBus bus, uint16_t slave);

void CloseI2cBus(I2cBus bus);

} // namespace platform
