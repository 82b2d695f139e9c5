#pragma once

#include "bridge/bridge_library.h"

// The whole run of one command through the bridge binding the program built: banner, recognition,
// checks, dispatch. Returns the exit status.
int KorvMain(int argc, char** argv, BridgeLibrary& bridge);

// The run of the process's own command line: its arguments in UTF-8 as the platform reads them (on
// Windows whatever the ANSI code page holds), then KorvMain.
int KorvProcessMain(int argc, char** argv, BridgeLibrary& bridge);
