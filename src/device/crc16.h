// CRC-16/CCITT-FALSE: polynomial 0x1021, start 0xFFFF, no reflection, no final XOR.
#pragma once

#include <cstdint>

extern uint16_t crcAccumulator;

// crcAccumulator advanced by one byte; the caller stores the result back.
uint16_t Crc16Update(uint8_t value);
