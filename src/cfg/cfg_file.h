// The CFG file reader: pair table, model flags and the extraction file.
#pragma once

#include <cstdint>

struct CfgPair {
    uint8_t address;
    uint8_t value;
};

constexpr int cfgPairCapacity = 100;
// The EEPROM has 64 bytes (0x40 to 0x7F): a file with more register lines is refused.
constexpr int cfgMaxRegisterLines = 64;
// The extraction file, created in the CFG file's folder.
inline constexpr const char* cfgExtractionFileName = "eeprom_write.txt";

extern CfgPair cfgPairs[cfgPairCapacity];
extern uint16_t cfgPairCount;
extern uint16_t cfgIsTQ4700;
extern uint16_t cfgIsTQ4701;
extern uint16_t cfgIsTQ4702;
extern uint16_t cfgIsTQ4703;

// Back to the state at program start (the table, the flags, the reader state); closes the
// extraction file. For tests: a run of the program reads at most one CFG file.
void ResetCfgState();

// Reads cfgFileName, writes the extraction file, checks addresses and values.
// 1 = go on with the command, 0 = stop (the reason has been printed).
int LoadCfgFile();
