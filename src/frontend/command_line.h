// Command recognition, parameter conversion and range checks.
#pragma once

#include <cstdint>

// Command globals: written only by ParseCommandLine.
extern int32_t commandState;
extern const char* cfgFileName;
extern uint8_t singleAddress;
extern uint8_t singleData;
extern uint8_t readAddress;
extern uint8_t rangeStart;
extern uint8_t rangeStop;
extern uint8_t crcStart;
extern uint8_t crcStop;
extern uint8_t listValues[256];
extern uint8_t listCount;

// Work buffers of the handlers.
extern uint8_t writeBuffer[256];
extern uint8_t readBuffer[256];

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
};

enum class ParseResult { Dispatch, TooManyArguments, Invalid };

void ResetCommandGlobals();

// strtol with base 0, clamped to 32 bits, low 8 bits kept.
uint8_t ConvertNumber(const char* text);

// Recognises argv[1], converts and checks the parameters into the command globals.
// Expects argc >= 2.
ParseResult ParseCommandLine(int argc, char** argv);
