// The tool's binding until the vendor libraries are loaded: no FTDI device is ever attached.
#pragma once

#include "bridge/bridge_library.h"

extern const BridgeLibrary emptyBridgeLibrary;
