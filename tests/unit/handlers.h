// The handlers the unit tests run directly, on a CommandLine they fill in; the command table names
// them the same way.
#pragma once

#include "frontend/command_line.h"

Handler HandleTest, HandleDumpFull, HandleReadSingle, HandleReadMultiple, HandleReadRegisters,
    HandleListBridges;
Handler HandleConfigFull, HandleConfigSingle, HandleConfigMultiple, HandleDebugConfigRegs, HandleWriteRegsRaw;
Handler HandleHardwareCrc, HandleCheckCrc;
Handler HandleDefaultConfig, HandleSoftReset, HandleBackdoor;
Handler HandleVerifyFull, HandleSaveFull;
