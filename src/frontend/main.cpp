#include "frontend/korv_main.h"
#include "link/links.h"
#include "link/vendor_binding.h"

int main(int argc, char** argv) {
    const RunSettings settings = ReadRunSettings();
    // Loads nothing before the FT4222's link first calls it.
    VendorBridge bridge;
    const RunLinks links = MakeRunLinks(settings, bridge);
    return KorvProcessMain(argc, argv, links, settings);
}
