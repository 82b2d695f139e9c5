/*
 * Default behaviour for a binding that doesn't override these calls: Pause sleeps for real, and it
 * reports no adapter, no reachable adapters and no skipped addresses.
 */
#include "bridge/bridge_library.h"

#include "platform/platform.h"

void BridgeLibrary::Pause(uint32_t milliseconds) {
    platform::SleepMs(milliseconds);
}

platform::I2cAdapter BridgeLibrary::Adapter() const {
    return {};
}

std::vector<platform::I2cAdapter> BridgeLibrary::ReachableAdapters() const {
    return {};
}

bool BridgeLibrary::SearchSkips(uint16_t) {
    return false;
}
