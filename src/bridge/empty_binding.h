// The tool's binding when the vendor libraries cannot be had: no FTDI device is ever attached.
#pragma once

#include "bridge/bridge_library.h"

extern const BridgeLibrary emptyBridgeLibrary;
