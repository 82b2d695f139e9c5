#include "bridge/i2c_dev_binding.h"
#include "bridge/vendor_binding.h"
#include "frontend/korv_main.h"

int main(int argc, char** argv) {
    const RunSettings settings = ReadRunSettings();
    // KORV47XX_I2C set: an i2c-dev adapter in place of the FT4222 libraries, which are then never loaded.
    if (!settings.i2cAdapter.empty()) {
        I2cDevBridge bridge(settings.i2cAdapter, settings.bridgeChoice);
        return KorvProcessMain(argc, argv, bridge, settings);
    }
    VendorBridge bridge;
    return KorvProcessMain(argc, argv, bridge, settings);
}
