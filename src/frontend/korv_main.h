#pragma once

#include "common/run_settings.h"
#include "link/links.h"

// The process's environment, the one place it is read: KORV47XX_BRIDGE, KORV47XX_I2C, KORV47XX_LOG and
// KORV47XX_PART.
RunSettings ReadRunSettings();

// The whole run of one command through the link the program chose: banner, recognition, checks,
// dispatch. Returns the exit status.
int KorvMain(int argc, char** argv, const RunLinks& links, const RunSettings& settings);

// The run of the process's own command line: its arguments in UTF-8 as the platform reads them (on
// Windows whatever the ANSI code page holds), then KorvMain.
int KorvProcessMain(int argc, char** argv, const RunLinks& links, const RunSettings& settings);
