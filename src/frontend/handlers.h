// One handler per command. Each receives the command line and the bridge binding in use, returns the run's
// exit status and records what the per-run log tells (bridge, chip, CRCs, why it failed) in `record`.
#pragma once

#include "bridge/bridge_library.h"
#include "frontend/command_line.h"

// -H and -DBG_H: the usage screens.
int HandleHelp(const CommandLine& command, BridgeLibrary& bridge, RunRecord& record);
int HandleDebugHelp(const CommandLine& command, BridgeLibrary& bridge, RunRecord& record);

// The read commands: -TEST, -DF, -RS, -RM and -DBG_RM, -RMR.
int HandleTest(const CommandLine& command, BridgeLibrary& bridge, RunRecord& record);
int HandleDumpFull(const CommandLine& command, BridgeLibrary& bridge, RunRecord& record);
int HandleReadSingle(const CommandLine& command, BridgeLibrary& bridge, RunRecord& record);
int HandleReadMultiple(const CommandLine& command, BridgeLibrary& bridge, RunRecord& record);
int HandleReadRegisters(const CommandLine& command, BridgeLibrary& bridge, RunRecord& record);
// -LB: the FT4222 bridges attached, one line each, none opened.
int HandleListBridges(const CommandLine& command, BridgeLibrary& bridge, RunRecord& record);

// -SWCRC: the CRC-16 of a CFG file's values over crcStart .. crcStop, without the chip.
int HandleSoftwareCrc(const CommandLine& command, BridgeLibrary& bridge, RunRecord& record);

// The write, CRC and debug sequence commands.
int HandleConfigFull(const CommandLine& command, BridgeLibrary& bridge, RunRecord& record);   // -CF
int HandleConfigSingle(const CommandLine& command, BridgeLibrary& bridge, RunRecord& record); // -CS
int HandleConfigMultiple(const CommandLine& command, BridgeLibrary& bridge,
                         RunRecord& record); // -CM, -DBG_CM
int HandleDebugConfigRegs(const CommandLine& command, BridgeLibrary& bridge, RunRecord& record); // -DBG_CMR
int HandleWriteRegsRaw(const CommandLine& command, BridgeLibrary& bridge, RunRecord& record);    // -WMR
int HandleHardwareCrc(const CommandLine& command, BridgeLibrary& bridge, RunRecord& record);     // -HWCRC
int HandleCheckCrc(const CommandLine& command, BridgeLibrary& bridge, RunRecord& record);        // -CRC
int HandleDefaultConfig(const CommandLine& command, BridgeLibrary& bridge, RunRecord& record);   // -DBG_FDC
int HandleSoftReset(const CommandLine& command, BridgeLibrary& bridge, RunRecord& record);       // -SR
int HandleBackdoor(const CommandLine& command, BridgeLibrary& bridge, RunRecord& record);        // -BDM

// The production options: -VF compares the chip's EEPROM with a CFG file and writes nothing to the
// chip; -SF saves 0x40 .. 0x74 as a new CFG file; -XH shows their usage screen and the log's format.
int HandleVerifyFull(const CommandLine& command, BridgeLibrary& bridge, RunRecord& record);
int HandleSaveFull(const CommandLine& command, BridgeLibrary& bridge, RunRecord& record);
int HandleProductionHelp(const CommandLine& command, BridgeLibrary& bridge, RunRecord& record);
