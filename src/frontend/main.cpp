#include "bridge/i2c_dev_binding.h"
#include "bridge/vendor_binding.h"
#include "frontend/command_frame.h"
#include "frontend/korv_main.h"

#include <cstdlib>

int main(int argc, char** argv) {
    // KORV47XX_I2C set: an i2c-dev adapter in place of the FT4222 libraries, which are then never loaded.
    const char* adapter = std::getenv(i2cAdapterVariable);
    if (adapter != nullptr && adapter[0] != '\0') {
        const char* bridgeChoice = std::getenv(bridgeChoiceVariable);
        I2cDevBridge bridge(adapter, bridgeChoice != nullptr ? bridgeChoice : "");
        return KorvProcessMain(argc, argv, bridge);
    }
    VendorBridge bridge;
    return KorvProcessMain(argc, argv, bridge);
}
