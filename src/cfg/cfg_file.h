// The CFG file: its pair table and model, and the parse of its text, which reads and writes nothing.
#pragma once

#include "common/chip_model.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct CfgPair {
    uint8_t address;
    uint8_t value;
};

// The EEPROM has 64 bytes (0x40 to 0x7F): a file with more register lines is refused.
constexpr int cfgMaxRegisterLines = 64;
// Larger files are refused before anything is written: no CFG file needs them, and reading them whole
// would cost memory without bound (a line is never longer than its file).
constexpr unsigned long long cfgMaxFileBytes = 1 << 20;
// The extraction file, created in the CFG file's folder.
inline constexpr const char* cfgExtractionFileName = "eeprom_write.txt";

// A CFG file as loaded: its register lines in address order (entry k is the byte for 0x40 + k) and
// the model its last "Chip=" line names.
struct CfgFile {
    std::string cfgFileName;
    CfgPair cfgPairs[cfgMaxRegisterLines] = {};
    uint16_t cfgPairCount = 0;
    ChipModel model = ChipModel::None;
};

// One register line, by position: two characters skipped ("0x"), two hexadecimal digits of address,
// three characters skipped ("=0x" or " 0x"), then the value in hexadecimal digits, blanks after it
// allowed. False when the address or the value is not one whole hexadecimal byte. A line of fewer
// than four characters reads as address 0, value 0.
bool ParseRegisterLine(const std::string& line, CfgPair& pair);

struct ValueRule;

// A line the reader shows as it goes, in the file's order: a "Chip=" line (its model), or a register
// line (model None) with the line the extraction file gets for it.
struct CfgShownLine {
    ChipModel model = ChipModel::None;
    std::string text;
    std::string extraction;
};

// A register line whose address or value is not one whole hexadecimal byte.
struct MisreadLine {
    int number;
    std::string text;
};

// Everything the parse of a CFG file finds out. The file is accepted when none of the faults is there;
// then its table is in address order and its values have been checked against the rules.
struct CfgParse {
    CfgFile cfg; // file order unless accepted; empty after too many register lines
    std::vector<CfgShownLine> shown;
    // More register lines than the EEPROM has bytes: found as soon as the line after the last one the
    // table holds is seen, and nothing else is then reported.
    bool tooManyRegisterLines = false;
    bool registersSectionMissing = true;
    bool optionsSectionMissing = true;
    std::vector<MisreadLine> misreadLines;
    bool addressFault = false; // the addresses are not 0x40 .. 0x40 + cfgPairCount - 1, each once
    std::vector<const ValueRule*> brokenRules;
};

// The file's text, its lines ending in a line feed (a carriage return just before it is dropped); every
// other byte, NUL and Ctrl-Z too, is part of its line. The table gets no name.
CfgParse ParseCfgText(std::string_view text);

// The parse found nothing that refuses the file (a broken value rule is the command's question).
bool Accepted(const CfgParse& parse);
