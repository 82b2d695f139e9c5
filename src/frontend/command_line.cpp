#include "frontend/command_line.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

int32_t commandState;
const char* cfgFileName;
uint8_t singleAddress;
uint8_t singleData;
uint8_t readAddress;
uint8_t rangeStart;
uint8_t rangeStop;
uint8_t crcStart;
uint8_t crcStop;
uint8_t listValues[256];
uint8_t listCount;
uint8_t writeBuffer[256];
uint8_t readBuffer[256];

void ResetCommandGlobals() {
    commandState = cmdInvalid;
    cfgFileName = nullptr;
    singleAddress = singleData = readAddress = 0;
    rangeStart = rangeStop = crcStart = crcStop = 0;
    std::memset(listValues, 0, sizeof listValues);
    listCount = 0;
}

uint8_t ConvertNumber(const char* text) {
    long long value = std::strtoll(text, nullptr, 0);
    if (value > INT32_MAX) {
        value = INT32_MAX;
    } else if (value < INT32_MIN) {
        value = INT32_MIN;
    }
    return static_cast<uint8_t>(static_cast<uint64_t>(value) & 0xFF);
}

namespace {

struct Option {
    const char* name;
    CommandCode code;
};

// Matching order matters: the first option that fits the argument count wins.
constexpr Option listOptions[] = {{"-CM", cmdConfigMultiple},
                                  {"-WMR", cmdWriteRegsRaw},
                                  {"-DBG_CM", cmdDebugConfigMultiple},
                                  {"-DBG_CMR", cmdDebugConfigRegs}};
constexpr Option optionsArgc2[] = {{"-DF", cmdDumpFull},
                                   {"-H", cmdHelp},
                                   {"-DBG_H", cmdDebugHelp},
                                   {"-TEST", cmdTest},
                                   {"-DBG_FDC", cmdDebugDefaultConfig},
                                   {"-BDM", cmdBackdoor},
                                   {"-SR", cmdSoftReset}};
constexpr Option optionsArgc3[] = {{"-CF", cmdConfigFull}, {"-RS", cmdReadSingle}};
constexpr Option optionsArgc4[] = {{"-CS", cmdConfigSingle},
                                   {"-HWCRC", cmdHardwareCrc},
                                   {"-RM", cmdReadMultiple},
                                   {"-DBG_RM", cmdDebugReadMultiple},
                                   {"-RMR", cmdReadRegisters}};
constexpr Option optionsArgc5[] = {{"-SWCRC", cmdSoftwareCrc}, {"-CRC", cmdCheckCrc}};

template <size_t N> CommandCode Match(const std::string& option, const Option (&table)[N]) {
    for (const Option& candidate : table) {
        if (option == candidate.name) {
            return candidate.code;
        }
    }
    return cmdInvalid;
}

bool InRange(uint8_t value, uint8_t low, uint8_t high) {
    return value >= low && value <= high;
}

bool RangeOk(uint8_t start, uint8_t stop, uint8_t low, uint8_t high) {
    return InRange(start, low, high) && InRange(stop, low, high) && stop >= start;
}

// Every value at an even index (an address) must be below the limit.
bool ListAddressesBelow(uint8_t limit) {
    bool ok = true;
    for (int i = 0; i < listCount; i += 2) {
        ok = ok && listValues[i] < limit;
    }
    return ok;
}

bool ChecksPass() {
    switch (commandState) {
    case cmdConfigSingle:
        return InRange(singleAddress, 0x40, 0x74);
    case cmdReadSingle:
        return InRange(readAddress, 0x40, 0x7F);
    case cmdHardwareCrc:
        return RangeOk(crcStart, crcStop, 0x40, 0x7F);
    case cmdSoftwareCrc:
    case cmdCheckCrc:
        return RangeOk(crcStart, crcStop, 0x40, 0x74);
    case cmdReadMultiple:
        return RangeOk(rangeStart, rangeStop, 0x40, 0x7F);
    case cmdDebugReadMultiple:
        return RangeOk(rangeStart, rangeStop, 0x00, 0x7F);
    case cmdReadRegisters:
        return RangeOk(rangeStart, rangeStop, 0x00, 0x23);
    case cmdDebugConfigMultiple:
        return ListAddressesBelow(0x7F);
    case cmdDebugConfigRegs:
        return ListAddressesBelow(0x40);
    default:
        return true;
    }
}

} // namespace

ParseResult ParseCommandLine(int argc, char** argv) {
    std::string option = argv[1];
    for (char& c : option) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }

    if (argc >= 4 && argc % 2 == 0) {
        CommandCode code = Match(option, listOptions);
        if (code != cmdInvalid) {
            // listCount is 8 bits wide: more than 254 values cannot be stored.
            if (argc - 2 > 254) {
                commandState = cmdInvalid;
                return ParseResult::Invalid;
            }
            commandState = code;
            listCount = 0;
            for (int i = 2; i < argc; ++i) {
                listValues[listCount++] = ConvertNumber(argv[i]);
            }
            return ChecksPass() ? ParseResult::Dispatch : ParseResult::Invalid;
        }
    }

    if (argc > 5) {
        return ParseResult::TooManyArguments;
    }

    switch (argc) {
    case 2:
        commandState = Match(option, optionsArgc2);
        return commandState != cmdInvalid ? ParseResult::Dispatch : ParseResult::Invalid;
    case 3:
        commandState = Match(option, optionsArgc3);
        if (commandState == cmdConfigFull) {
            cfgFileName = argv[2];
        } else if (commandState == cmdReadSingle) {
            readAddress = ConvertNumber(argv[2]);
        }
        break;
    case 4:
        commandState = Match(option, optionsArgc4);
        if (commandState == cmdConfigSingle) {
            singleAddress = ConvertNumber(argv[2]);
            singleData = ConvertNumber(argv[3]);
        } else if (commandState == cmdHardwareCrc) {
            crcStart = ConvertNumber(argv[2]);
            crcStop = ConvertNumber(argv[3]);
        } else if (commandState != cmdInvalid) {
            rangeStart = ConvertNumber(argv[2]);
            rangeStop = ConvertNumber(argv[3]);
        }
        break;
    case 5:
        commandState = Match(option, optionsArgc5);
        if (commandState != cmdInvalid) {
            cfgFileName = argv[2];
            crcStart = ConvertNumber(argv[3]);
            crcStop = ConvertNumber(argv[4]);
        }
        break;
    default:
        commandState = cmdInvalid;
        break;
    }
    if (commandState == cmdInvalid || !ChecksPass()) {
        commandState = cmdInvalid;
        return ParseResult::Invalid;
    }
    return ParseResult::Dispatch;
}
