// The command line: the table of commands, recognition, parameter conversion and range checks.
#pragma once

#include "bridge/bridge_library.h"
#include "frontend/run_record.h"

#include <cstddef>
#include <cstdint>
#include <span>

enum CommandCode : int32_t {
    cmdInvalid = 0,
    cmdDumpFull = 1,             // -DF
    cmdConfigFull = 2,           // -CF
    cmdConfigSingle = 3,         // -CS
    cmdHardwareCrc = 4,          // -HWCRC
    cmdSoftwareCrc = 5,          // -SWCRC
    cmdCheckCrc = 6,             // -CRC
    cmdHelp = 7,                 // -H
    cmdTest = 8,                 // -TEST
    cmdReadSingle = 9,           // -RS
    cmdReadMultiple = 10,        // -RM
    cmdConfigMultiple = 11,      // -CM
    cmdWriteRegsRaw = 12,        // -WMR
    cmdReadRegisters = 13,       // -RMR
    cmdDebugHelp = 14,           // -DBG_H
    cmdDebugReadMultiple = 15,   // -DBG_RM
    cmdDebugConfigMultiple = 16, // -DBG_CM
    cmdDebugConfigRegs = 17,     // -DBG_CMR
    cmdDebugDefaultConfig = 18,  // -DBG_FDC
    cmdBackdoor = 19,            // -BDM
    cmdSoftReset = 20,           // -SR
    cmdVerifyFull = 21,          // -VF
    cmdSaveFull = 22,            // -SF
    cmdProductionHelp = 23,      // -XH
};

// What one run was asked to do: the command and its parameters, converted.
struct CommandLine {
    int32_t commandState = cmdInvalid;
    const char* cfgFileName = nullptr; // the argument as typed (-CF, -SWCRC, -CRC, -VF, -SF)
    uint8_t singleAddress = 0;
    uint8_t singleData = 0;
    uint8_t readAddress = 0;
    uint8_t rangeStart = 0;
    uint8_t rangeStop = 0;
    uint8_t crcStart = 0;
    uint8_t crcStop = 0;
    uint8_t listValues[256] = {};
    uint8_t listCount = 0;
};

// The parameters a command takes; they fix its argument count.
enum class Parameters {
    None,            // argc 2
    CfgFile,         // argc 3: cfgFileName
    ReadAddress,     // argc 3: readAddress
    AddressAndData,  // argc 4: singleAddress, singleData
    Range,           // argc 4: rangeStart, rangeStop
    CrcRange,        // argc 4: crcStart, crcStop
    CfgFileAndRange, // argc 5: cfgFileName, crcStart, crcStop
    ValueList,       // argc even, at least 4: listValues, listCount
};

struct Command {
    const char* option; // upper case; matched against the upper-cased first argument
    CommandCode code;
    Parameters parameters;
    // The range checks; null: none.
    bool (*check)(const CommandLine& command);
    // Runs the command; returns the run's exit status and records what it found in `record`.
    int (*handler)(const CommandLine& command, BridgeLibrary& bridge, RunRecord& record);
    // Whether it uses the bridge, and so is a line of the per-run log.
    bool usesBridge = true;
};

// Every command, in matching order: the list commands first, then by argument count.
std::span<const Command> Commands();

enum class ParseResult { Dispatch, TooManyArguments, Invalid };

// One whole number of 0 to 0xFF: hexadecimal with 0x or 0X, octal with a leading 0, else decimal;
// leading blanks and a plus sign allowed. False for anything else (no digits, trailing characters,
// a digit its base lacks, a minus sign, a larger value); value is then unspecified.
bool ParseNumber(const char* text, uint8_t& value);

// Recognises argv[1], converts and checks the parameters into command. Expects argc >= 2.
ParseResult ParseCommandLine(int argc, char** argv, CommandLine& command);

// The handler of command.commandState; its exit status. 1 for a command no row holds.
int Dispatch(const CommandLine& command, BridgeLibrary& bridge, RunRecord& record);

// Whether the command of command.commandState uses the bridge.
bool UsesBridge(const CommandLine& command);
