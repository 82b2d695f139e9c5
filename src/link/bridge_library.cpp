#include "link/bridge_library.h"

#include "platform/platform.h"

void BridgeLibrary::Pause(uint32_t milliseconds) {
    platform::SleepMs(milliseconds);
}
