/*
 * The default pause is a real sleep through the platform clock.
 */
#include "link/bridge_library.h"

#include "platform/clock.h"

void BridgeLibrary::Pause(uint32_t milliseconds) {
    platform::SleepMs(milliseconds);
}
