// The command line: the table of commands, recognition, parameter conversion and range checks.
#pragma once

#include "common/run_settings.h"
#include "frontend/usage.h"
#include "link/i2c_link.h"
#include "link/links.h"
#include "records/run_record.h"

#include <cstdint>
#include <span>
#include <string>

struct Command;
struct RunChannel;

// What one run was asked to do: the row of its command and its parameters, converted.
struct CommandLine {
    const Command* row = nullptr;      // the row it matched
    const char* cfgFileName = nullptr; // the argument as typed (-CF, -SWCRC, -CRC, -VF, -SF)
    uint8_t address = 0;               // one address, and the byte to write there
    uint8_t data = 0;
    uint8_t first = 0; // a range of addresses, both ends included
    uint8_t last = 0;
    uint8_t listValues[256] = {};
    uint8_t listCount = 0;
    // A command line refused: what is wrong, naming the argument as typed (escaped for the console).
    std::string refusal;
    // What the environment asks of the run.
    RunSettings settings;
    // Where the run tells its caller its steps; null or not asked for: nowhere.
    RunChannel* channel = nullptr;
    // The links the program made, for the listing.
    const RunLinks* links = nullptr;
};

// The parameters a command takes; they fix its argument count.
enum class Parameters {
    None,            // argc 2
    CfgFile,         // argc 3: cfgFileName
    Address,         // argc 3: address
    AddressAndData,  // argc 4: address, data
    Range,           // argc 4: first, last
    CfgFileAndRange, // argc 5: cfgFileName, first, last
    ValueList,       // argc even, at least 4: listValues, listCount
};

// The addresses a command's parameters may name, both bounds included: its address, both ends of its
// range (which must not run backwards), the addresses of its list (the values at even indexes).
struct AddressBounds {
    uint8_t low = 0x00;
    uint8_t high = 0xFF;
};

// Runs a command with the bridge binding in use; returns the run's exit status and records what it
// found in `record`.
using Handler = int(const CommandLine& command, I2cLink& link, RunRecord& record);

struct Command {
    const char* option; // upper case; matched against the upper-cased first argument
    Parameters parameters;
    AddressBounds check;
    Handler* handler;
    HelpSection help;
    // The record's word for what it does to the part (program, verify, ...); null for a command that
    // never opens the bridge, which keeps no record.
    const char* job;
};

// Every command once, in the order of the usage screens.
std::span<const Command> Commands();

enum class ParseResult { Dispatch, TooManyArguments, Invalid };

// One whole number of 0 to 0xFF: hexadecimal with 0x or 0X, octal with a leading 0, else decimal;
// leading blanks and a plus sign allowed. False for anything else (no digits, trailing characters,
// a digit its base lacks, a minus sign, a larger value); value is then unspecified.
bool ParseNumber(const char* text, uint8_t& value);

// Recognises argv[1], converts and checks the parameters into command; command.row is set for
// Dispatch only, command.refusal says what is wrong otherwise. Expects argc >= 2.
ParseResult ParseCommandLine(int argc, char** argv, CommandLine& command);
