// The five operations that carry every byte between the system and the chip.
#pragma once

#include "device/open_chip.h"
#include "device/result.h"

#include <cstdint>

constexpr uint8_t keyRegister = 0x1B;
constexpr uint8_t eepromDomainKey = 0xC6;   // domain 0
constexpr uint8_t registerDomainKey = 0x93; // domain 1

// Whether a read shows each byte and writes it to the dump file.
enum class Echo { Off, On };
// Which key a keyed write sends.
enum class Domain { Eeprom, Register };

// Reads count bytes from start on into buffer, one address write and one read each; Echo::On prints
// each byte and writes it to the dump file, which every call recreates. Failed is printed;
// Interrupted comes before an address write (the dump file then keeps the lines so far). The writes
// never stop part-way: a caller looks for an interruption before and after each of them.
Result ReadRegisters(const OpenChip& open, uint8_t* buffer, uint8_t start, uint8_t count, Echo echo);
// Each writes through the open link to the chip; Done = every transaction acknowledged, Failed is
// printed. Keyed writes: one (key, address, value) transaction per byte.
Result WriteKeyed(const OpenChip& open, const uint8_t* data, uint8_t start, uint8_t count, Domain domain);
// The register key and the bytes, in one transaction.
Result WriteKeyedBlock(const OpenChip& open, const uint8_t* data, uint8_t length);
// The bytes as they are, in one transaction.
Result WriteRaw(const OpenChip& open, const uint8_t* data, uint8_t length);
// The chip's CRC machine over first .. last, into crc; crc 0 unless Done. Failed is printed;
// Interrupted comes before its start or its result read.
Result RunHardwareCrc(const OpenChip& open, uint8_t first, uint8_t last, uint16_t& crc);
