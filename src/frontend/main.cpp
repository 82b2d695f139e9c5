#include "frontend/korv_main.h"
#include "link/ft4222_link.h"
#include "link/i2c_dev_link.h"
#include "link/vendor_binding.h"

int main(int argc, char** argv) {
    const RunSettings settings = ReadRunSettings();
    // KORV47XX_I2C set: an i2c-dev adapter in place of the FT4222 libraries, which are then never loaded.
    if (!settings.i2cAdapter.empty()) {
        I2cDevLink link(settings.i2cAdapter, settings.bridgeChoice);
        return KorvProcessMain(argc, argv, link, settings);
    }
    // The listing of links shows the i2c-dev adapters beside the bridges.
    I2cDevLink adapters("", "");
    VendorBridge bridge;
    Ft4222Link link(bridge, &adapters);
    return KorvProcessMain(argc, argv, link, settings);
}
