#include "frontend/command_line.h"

#include "common/console.h"

#include <cctype>
#include <cstdio>
#include <string>

bool ParseNumber(const char* text, uint8_t& value) {
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p))) {
        ++p;
    }
    if (*p == '+') {
        ++p;
    }
    unsigned base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    } else if (p[0] == '0') {
        base = 8;
    }
    if (*p == '\0') {
        return false;
    }
    unsigned number = 0;
    for (; *p != '\0'; ++p) {
        const int c = std::tolower(static_cast<unsigned char>(*p));
        const unsigned digit = std::isdigit(c)          ? static_cast<unsigned>(c - '0')
                               : (c >= 'a' && c <= 'f') ? static_cast<unsigned>(c - 'a' + 10)
                                                        : base;
        if (digit >= base) {
            return false;
        }
        number = number * base + digit;
        if (number > 0xFF) {
            return false;
        }
    }
    value = static_cast<uint8_t>(number);
    return true;
}

namespace {

// listCount is 8 bits wide: a list of more values cannot be stored.
constexpr int maxListValues = 254;

int ArgumentCount(Parameters parameters) {
    switch (parameters) {
    case Parameters::None:
        return 2;
    case Parameters::CfgFile:
    case Parameters::Address:
        return 3;
    case Parameters::AddressAndData:
    case Parameters::Range:
        return 4;
    case Parameters::CfgFileAndRange:
        return 5;
    case Parameters::ValueList:
        break;
    }
    return -1;
}

std::string UpperCase(const char* text) {
    std::string option = text;
    for (char& c : option) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return option;
}

// The row whose option and argument count fit; a list command takes any even count from 4.
const Command* Match(const std::string& option, int argc, bool lists) {
    for (const Command& command : Commands()) {
        const bool isList = command.parameters == Parameters::ValueList;
        if (isList != lists || option != command.option) {
            continue;
        }
        if (isList ? (argc >= 4 && argc % 2 == 0) : argc == ArgumentCount(command.parameters)) {
            return &command;
        }
    }
    return nullptr;
}

// What a command's arguments are, for the line that names a wrong count.
const char* ArgumentsText(Parameters parameters) {
    switch (parameters) {
    case Parameters::None:
        return "no argument";
    case Parameters::CfgFile:
        return "a CFG file name";
    case Parameters::Address:
        return "an address";
    case Parameters::AddressAndData:
        return "an address and a value";
    case Parameters::Range:
        return "a first and a last address";
    case Parameters::CfgFileAndRange:
        return "a CFG file name, a first and a last address";
    case Parameters::ValueList:
        break;
    }
    return "address and value pairs";
}

std::string Quoted(const char* text) {
    // Appended piece by piece: a literal before a temporary string draws a false -Wrestrict warning.
    std::string quoted(1, '"');
    quoted += console::Printable(text);
    quoted += '"';
    return quoted;
}

// One number argument, stored when it is one whole byte; otherwise the refusal says why.
bool StoreNumber(const char* text, const char* option, uint8_t& value, std::string& refusal) {
    if (ParseNumber(text, value)) {
        return true;
    }
    // A number of the same form that is too large: what is wrong is its size, not its digits.
    bool digits = false;
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p)) || *p == '+') {
        ++p;
    }
    const bool hex = p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
    for (const char* d = hex ? p + 2 : p; *d != '\0'; ++d) {
        digits = hex ? std::isxdigit(static_cast<unsigned char>(*d)) != 0
                     : std::isdigit(static_cast<unsigned char>(*d)) != 0 && !(p[0] == '0' && *d > '7');
        if (!digits) {
            break;
        }
    }
    refusal = digits ? Quoted(text) + " is more than one byte (0xFF) for " + option
                     : Quoted(text) + " is not a number for " + option +
                           " (0x and hexadecimal digits, a leading 0 and octal digits, or decimal digits)";
    return false;
}

// False when a number is not one whole byte (command.refusal says which).
bool StoreParameters(Parameters parameters, int argc, char** argv, CommandLine& command) {
    switch (parameters) {
    case Parameters::None:
        return true;
    case Parameters::CfgFile:
        command.cfgFileName = argv[2];
        return true;
    case Parameters::Address:
        return StoreNumber(argv[2], argv[1], command.address, command.refusal);
    case Parameters::AddressAndData:
        return StoreNumber(argv[2], argv[1], command.address, command.refusal) &&
               StoreNumber(argv[3], argv[1], command.data, command.refusal);
    case Parameters::Range:
        return StoreNumber(argv[2], argv[1], command.first, command.refusal) &&
               StoreNumber(argv[3], argv[1], command.last, command.refusal);
    case Parameters::CfgFileAndRange:
        command.cfgFileName = argv[2];
        return StoreNumber(argv[3], argv[1], command.first, command.refusal) &&
               StoreNumber(argv[4], argv[1], command.last, command.refusal);
    case Parameters::ValueList:
        command.listCount = 0;
        for (int i = 2; i < argc; ++i) {
            if (!StoreNumber(argv[i], argv[1], command.listValues[command.listCount++], command.refusal)) {
                return false;
            }
        }
        return true;
    }
    return false;
}

bool Within(uint8_t address, AddressBounds bounds) {
    return address >= bounds.low && address <= bounds.high;
}

// The line that names an address outside the row's bounds: as typed, its value, the bounds.
std::string OutsideText(const char* typed, uint8_t address, AddressBounds bounds, const char* option) {
    char text[96];
    std::snprintf(text, sizeof text, " (0x%02X) is outside 0x%02X to 0x%02X for ", address, bounds.low,
                  bounds.high);
    return console::Printable(typed) + text + option;
}

// The first address of the parameters outside the row's bounds, named; empty when all are inside.
std::string AddressRefusal(Parameters parameters, AddressBounds bounds, const CommandLine& command,
                           char** argv) {
    switch (parameters) {
    case Parameters::None:
    case Parameters::CfgFile:
        return "";
    case Parameters::Address:
    case Parameters::AddressAndData:
        return Within(command.address, bounds) ? "" : OutsideText(argv[2], command.address, bounds, argv[1]);
    case Parameters::Range:
    case Parameters::CfgFileAndRange: {
        const int at = parameters == Parameters::Range ? 2 : 3;
        if (!Within(command.first, bounds)) {
            return OutsideText(argv[at], command.first, bounds, argv[1]);
        }
        if (!Within(command.last, bounds)) {
            return OutsideText(argv[at + 1], command.last, bounds, argv[1]);
        }
        if (command.first > command.last) {
            return Quoted(argv[at]) + " to " + Quoted(argv[at + 1]) + " runs backwards for " + argv[1] +
                   ": the first address comes first";
        }
        return "";
    }
    case Parameters::ValueList:
        for (int i = 0; i < command.listCount; i += 2) {
            if (!Within(command.listValues[i], bounds)) {
                return OutsideText(argv[2 + i], command.listValues[i], bounds, argv[1]);
            }
        }
        return "";
    }
    return "";
}

} // namespace

ParseResult ParseCommandLine(int argc, char** argv, CommandLine& command) {
    const std::string option = UpperCase(argv[1]);
    const Command* named = nullptr;
    for (const Command& row : Commands()) {
        named = option == row.option ? &row : named;
    }
    if (named == nullptr) {
        command.refusal = Quoted(argv[1]) + " is not an option (--help lists them)";
    } else if (named->parameters == Parameters::ValueList && argc - 2 > maxListValues) {
        command.refusal =
            std::string(named->option) + " takes at most " + std::to_string(maxListValues) + " values";
    } else {
        command.refusal = std::string(named->option) + " takes " + ArgumentsText(named->parameters);
    }
    // A list command may take more arguments than any other: it is looked for first.
    const Command* match = Match(option, argc, true);
    if (match == nullptr && argc > 5) {
        return ParseResult::TooManyArguments;
    }
    if (match == nullptr) {
        match = Match(option, argc, false);
    }
    if (match == nullptr || (match->parameters == Parameters::ValueList && argc - 2 > maxListValues)) {
        return ParseResult::Invalid;
    }
    command.refusal.clear();
    if (!StoreParameters(match->parameters, argc, argv, command)) {
        return ParseResult::Invalid;
    }
    command.refusal = AddressRefusal(match->parameters, match->check, command, argv);
    if (!command.refusal.empty()) {
        return ParseResult::Invalid;
    }
    command.row = match;
    return ParseResult::Dispatch;
}
