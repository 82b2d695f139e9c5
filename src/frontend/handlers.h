// The handlers, each defined with the commands of its kind; the command table and the tests name them
// from here.
#pragma once

#include "frontend/command_line.h"

Handler HandleHelp, HandleDebugHelp, HandleProductionHelp;
Handler HandleTest, HandleDumpFull, HandleReadSingle, HandleReadMultiple, HandleReadRegisters,
    HandleListBridges;
Handler HandleConfigFull, HandleConfigSingle, HandleConfigMultiple, HandleDebugConfigRegs, HandleWriteRegsRaw;
Handler HandleSoftwareCrc, HandleHardwareCrc, HandleCheckCrc;
Handler HandleDefaultConfig, HandleSoftReset, HandleBackdoor;
Handler HandleVerifyFull, HandleSaveFull;
