#include "frontend/command_line.h"

#include <cctype>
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

// False when a number is not one whole byte.
bool StoreParameters(Parameters parameters, int argc, char** argv, CommandLine& command) {
    switch (parameters) {
    case Parameters::None:
        return true;
    case Parameters::CfgFile:
        command.cfgFileName = argv[2];
        return true;
    case Parameters::Address:
        return ParseNumber(argv[2], command.address);
    case Parameters::AddressAndData:
        return ParseNumber(argv[2], command.address) && ParseNumber(argv[3], command.data);
    case Parameters::Range:
        return ParseNumber(argv[2], command.first) && ParseNumber(argv[3], command.last);
    case Parameters::CfgFileAndRange:
        command.cfgFileName = argv[2];
        return ParseNumber(argv[3], command.first) && ParseNumber(argv[4], command.last);
    case Parameters::ValueList:
        command.listCount = 0;
        for (int i = 2; i < argc; ++i) {
            if (!ParseNumber(argv[i], command.listValues[command.listCount++])) {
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

// Whether the addresses the parameters name lie within the row's bounds.
bool AddressesAllowed(Parameters parameters, AddressBounds bounds, const CommandLine& command) {
    switch (parameters) {
    case Parameters::None:
    case Parameters::CfgFile:
        return true;
    case Parameters::Address:
    case Parameters::AddressAndData:
        return Within(command.address, bounds);
    case Parameters::Range:
    case Parameters::CfgFileAndRange:
        return Within(command.first, bounds) && Within(command.last, bounds) && command.first <= command.last;
    case Parameters::ValueList:
        for (int i = 0; i < command.listCount; i += 2) {
            if (!Within(command.listValues[i], bounds)) {
                return false;
            }
        }
        return true;
    }
    return false;
}

} // namespace

ParseResult ParseCommandLine(int argc, char** argv, CommandLine& command) {
    const std::string option = UpperCase(argv[1]);
    // A list command may take more arguments than any other: it is looked for first.
    const Command* match = Match(option, argc, true);
    if (match == nullptr && argc > 5) {
        return ParseResult::TooManyArguments;
    }
    if (match == nullptr) {
        match = Match(option, argc, false);
    }
    if (match == nullptr || (match->parameters == Parameters::ValueList && argc - 2 > maxListValues) ||
        !StoreParameters(match->parameters, argc, argv, command) ||
        !AddressesAllowed(match->parameters, match->check, command)) {
        return ParseResult::Invalid;
    }
    command.row = match;
    return ParseResult::Dispatch;
}
