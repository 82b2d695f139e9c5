#include "bridge/vendor_binding.h"
#include "frontend/korv_main.h"

int main(int argc, char** argv) {
    VendorBridge bridge;
    return KorvProcessMain(argc, argv, bridge);
}
