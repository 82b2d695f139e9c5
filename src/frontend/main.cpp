#include "bridge/empty_binding.h"
#include "frontend/korv_main.h"

int main(int argc, char** argv) {
    bridgeLibrary = &emptyBridgeLibrary;
    return KorvMain(argc, argv);
}
