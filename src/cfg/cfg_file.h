// The CFG file reader: pair table, model and the extraction file.
#pragma once

#include "common/chip_model.h"

#include <cstdint>
#include <string>

struct CfgPair {
    uint8_t address;
    uint8_t value;
};

// The EEPROM has 64 bytes (0x40 to 0x7F): a file with more register lines is refused.
constexpr int cfgMaxRegisterLines = 64;
// Longer lines, and larger files, are refused before anything is written: no CFG file needs them, and
// reading them whole would cost memory without bound.
constexpr int cfgMaxLineLength = 256;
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

// The model text of a CFG file's "Chip=" line ("TQ4700" ...); "" for none.
const char* CfgModelName(ChipModel model);

// Reads the file into cfg, writes the extraction file beside it, checks the addresses, then the
// values (which may ask the operator). 1 = go on with the command, 0 = stop (the reason is printed).
int LoadCfgFile(const char* cfgFileName, CfgFile& cfg);

// What a file that breaks a value rule leads to: the proceed question, or the report alone.
enum class OnBrokenRules { Ask, Report };
// How loading ended: loaded (go on), the file refused, or the operator cancelled at the question.
enum class CfgLoad { Loaded, Refused, Cancelled };

// LoadCfgFile, telling a refused file from a cancelled question, and asking only when told to.
CfgLoad ReadCfgFile(const char* cfgFileName, CfgFile& cfg, OnBrokenRules onBrokenRules);
