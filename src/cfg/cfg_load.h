// Loading a CFG file for a command: reading it within its limits, and everything a command shows and
// writes for it. The parse itself is in cfg_file.h.
#pragma once

#include "cfg/cfg_file.h"

// How loading ended.
struct CfgLoad {
    bool loaded = false;      // accepted, its extraction file in place: the command may go on
    bool rulesBroken = false; // its values break a rule, reported: whether to go on is the command's question
};

// What every command that reads a CFG file does with it, in this order: reads it (a regular file of at
// most cfgMaxFileBytes), echoes its model and register lines while
// writing each register line to the extraction file, refuses a faulty file, puts the extraction file
// in place, and reports its values. The extraction file goes beside the CFG file; where that folder
// takes no new file from this user, into the per-user data folder, which one line says. Every refusal
// is printed. `cfg` gets the table and the file's name.
CfgLoad LoadCfgFile(const char* cfgFileName, CfgFile& cfg);
