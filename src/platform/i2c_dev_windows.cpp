/*
 * Gives Windows the i2c-dev calls with no adapters behind them: none are listed, every open fails
 * with i2cDevMissing as its reason, transfers fail, no address is busy and closing does nothing.
 */
#include "platform/i2c_dev.h"

#include <windows.h>

namespace platform {

std::vector<I2cAdapter> ListI2cAdapters() {
    return {};
}

const char* const i2cDevMissing =
    "i2c-dev adapters are a Linux feature; on Windows the tool works through the FT4222 bridge";

I2cBus OpenI2cBus(const std::string&, std::string& reason) {
    reason = i2cDevMissing;
    return noI2cBus;
}

bool I2cTransfer(I2cBus, uint16_t, bool, uint8_t*, uint16_t) {
    return false;
}

bool I2cAddressBusy(I2cBus, uint16_t) {
    return false;
}

void CloseI2cBus(I2cBus) {}

} // namespace platform
