#include "bridge/bridge_library.h"

#include "platform/platform.h"

const BridgeLibrary* bridgeLibrary = nullptr;

void (*bridgePause)(uint32_t milliseconds) = platform::SleepMs;
