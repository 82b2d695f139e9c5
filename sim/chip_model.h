// The TQ47xx chip as the tool sees it over I2C: a one-byte address pointer, write transactions of
// (address, value) pairs, keys that admit the rest of their own transaction, the CRC machine, the
// EEPROM write cycle and the soft reset.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

constexpr uint8_t regSoftReset = 0x1A;
constexpr uint8_t regKey = 0x1B;
constexpr uint8_t regCrcFirst = 0x1E;
constexpr uint8_t regCrcLast = 0x1F; // bit 7 starts the machine and reads 1 while it runs
constexpr uint8_t regCrcHigh = 0x20;
constexpr uint8_t regCrcLow = 0x21;
constexpr uint8_t regTestMode = 0x24;
constexpr uint8_t regBackdoorA = 0x25;
constexpr uint8_t regBackdoorB = 0x27;
constexpr uint8_t regTestKey = 0x31;
constexpr uint8_t eepromFirst = 0x40;

constexpr uint8_t keyEeprom = 0xC6;
constexpr uint8_t keyRegisters = 0x93;
constexpr uint8_t keySoftReset = 0xD6;
constexpr uint8_t keyTestMode = 0xC6;
constexpr uint8_t softResetCommand = 0xAB;

constexpr uint64_t eepromWriteCycleUs = 5000;
constexpr uint64_t crcComputeUs = 10000;
constexpr uint64_t rebootUs = 20000;

extern const std::array<uint8_t, 64> defaultEepromImage;

// CRC-16/CCITT-FALSE, as the chip's CRC machine computes it.
uint16_t ChipCrc16(const uint8_t* data, size_t count);

struct Chip {
    bool present = true; // false: nothing answers at the address
    uint8_t address = 0x1B;
    std::array<uint8_t, 64> eeprom = defaultEepromImage; // 0x40..0x7F
    std::array<uint8_t, 64> registers{};                 // 0x00..0x3F, reset values all 0
    // Addresses where the chip stores the written value with bit 0 inverted.
    std::vector<uint8_t> corrupt;

    // Powered state that lasts only within a run; times on the board clock.
    uint8_t pointer = 0;
    uint64_t silentUntilUs = 0; // EEPROM write cycle or reboot: no acknowledge
    bool crcRunning = false;
    uint64_t crcReadyUs = 0;
    uint16_t crcValue = 0;
};

// One write transaction; false when the chip does not acknowledge.
bool ChipWrite(Chip& chip, const uint8_t* data, size_t size, uint64_t nowUs);
// One read transaction from the address pointer, which advances per byte.
bool ChipRead(Chip& chip, uint8_t* data, size_t size, uint64_t nowUs);
// What the chip finishes by itself between two runs: write cycle, CRC, reboot.
void ChipSettle(Chip& chip);

} // namespace sim
