/*
 * Maps the global commandState to its handler and returns that handler's value as the run's exit
 * status. The debug and normal forms of read multiple share one handler, as do those of config
 * multiple. The two help states print their usage screens here instead of through a handler and
 * return 1.
 */
#include "frontend/dispatch.h"

#include "frontend/command_line.h"
#include "frontend/handlers.h"
#include "frontend/usage.h"

#include <cstdio>

namespace {

// Prints the usage screen and a blank line, then returns 1, so a run that only shows usage exits
// with status 1, not 0.
int Help() {
    PrintUsage();
    std::printf("\n");
    return 1;
}

// Like Help, it returns 1; it frames the debug usage between a "Help requested" header and blank
// lines.
int DebugHelp() {
    std::printf("\n");
    std::printf("- Help requested:\n");
    std::printf("\n");
    PrintDebugUsage();
    std::printf("\n");
    return 1;
}

} // namespace

int Dispatch() {
    switch (commandState) {
    case cmdHelp:
        return Help();
    case cmdDebugHelp:
        return DebugHelp();
    case cmdTest:
        return HandleTest();
    case cmdDumpFull:
        return HandleDumpFull();
    case cmdReadSingle:
        return HandleReadSingle();
    // The debug state reaches the same handler; only commandState tells the two apart.
    case cmdReadMultiple:
    case cmdDebugReadMultiple:
        return HandleReadMultiple();
    case cmdReadRegisters:
        return HandleReadRegisters();
    case cmdSoftwareCrc:
        return HandleSoftwareCrc();
    case cmdConfigFull:
        return HandleConfigFull();
    case cmdConfigSingle:
        return HandleConfigSingle();
    // The debug state shares the handler here too.
    case cmdConfigMultiple:
    case cmdDebugConfigMultiple:
        return HandleConfigMultiple();
    case cmdDebugConfigRegs:
        return HandleDebugConfigRegs();
    case cmdWriteRegsRaw:
        return HandleWriteRegsRaw();
    case cmdHardwareCrc:
        return HandleHardwareCrc();
    case cmdCheckCrc:
        return HandleCheckCrc();
    case cmdDebugDefaultConfig:
        return HandleDefaultConfig();
    case cmdSoftReset:
        return HandleSoftReset();
    case cmdBackdoor:
        return HandleBackdoor();
    default:
        return 1; // the command line refused everything else before dispatch
    }
}
