// The CFG file reader: pair table, model flags and the extraction file.
#pragma once

#include <cstdint>

struct CfgPair {
    uint8_t address;
    uint8_t value;
};

constexpr int cfgPairCapacity = 100;

extern CfgPair cfgPairs[cfgPairCapacity];
extern uint16_t cfgPairCount;
extern uint16_t cfgIsTQ4700;
extern uint16_t cfgIsTQ4701;
extern uint16_t cfgIsTQ4702;
extern uint16_t cfgIsTQ4703;

void ResetCfgState();

// Reads cfgFileName, writes the extraction file, checks addresses and values.
// 1 = go on with the command, 0 = stop (the reason has been printed).
int LoadCfgFile();
