// The software CRC of a range of a CFG file's values: -SWCRC and -CRC over the range typed, -VF over
// the file's addresses.
#pragma once

#include "cfg/cfg_file.h"

#include <cstdint>

// 1 when the range crcStart .. crcStop lies within the addresses of the CFG file's entries
// (0x40 .. 0x40 + cfgPairCount - 1); otherwise prints a red refusal naming the range and the file's
// last address, and returns 0. -SWCRC and -CRC call it once the file is loaded, before the bridge.
int CheckCrcRangeInCfg(const CfgFile& cfg, uint8_t crcStart, uint8_t crcStop);

// CRC-16 of the CFG values for crcStart .. crcStop. Never reads past the cfgPairCount entries: a
// range reaching past them stops at the last entry.
uint16_t SoftwareCrcOfRange(const CfgFile& cfg, uint8_t crcStart, uint8_t crcStop);
