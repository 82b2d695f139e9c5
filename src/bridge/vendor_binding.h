// The tool's binding: the bridge vendor's D2XX and FT4222 libraries, loaded at the first call, so
// that commands which never touch the bridge never need them.
#pragma once

#include "bridge/bridge_library.h"

// Every entry binds on its first call: the libraries load and all nine entry points resolve, and
// the table in use becomes theirs. A library or entry point that is missing is reported in one red
// line and the table in use becomes the empty binding: no FTDI device is attached.
extern const BridgeLibrary vendorBridgeLibrary;
