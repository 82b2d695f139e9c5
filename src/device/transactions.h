// The five operations that carry every byte between the system and the chip.
#pragma once

#include "device/open_chip.h"
#include "device/result.h"

#include <cstdint>
#include <functional>

constexpr uint8_t keyRegister = 0x1B;
constexpr uint8_t eepromDomainKey = 0xC6;   // domain 0
constexpr uint8_t registerDomainKey = 0x93; // domain 1

// Which key a keyed write sends.
enum class Domain { Eeprom, Register };

// How a read ended: the bytes that arrived before it ended (buffer[0 .. arrived)), and for a failure
// the red line that says which transfer failed.
struct ReadRun {
    Result result = Result::Done;
    unsigned arrived = 0;
    const char* failureLine = nullptr;
};

// Reads count bytes from start on into buffer, one address write and one read each, and prints
// nothing. Interrupted comes before an address write. The writes never stop part-way: a caller looks
// for an interruption before and after each of them.
ReadRun ReadBytes(const OpenChip& open, uint8_t* buffer, uint8_t start, uint8_t count);
// ReadBytes with its failure line printed: the reads whose bytes nobody shows.
Result ReadRegisters(const OpenChip& open, uint8_t* buffer, uint8_t start, uint8_t count);
// Told of each byte a keyed write got acknowledged, as soon as it is: the front end shows the step.
// The address is start + the byte's index, not reduced to 8 bits.
using ByteWritten = std::function<void(uint8_t value, unsigned address)>;
// Each writes through the open link to the chip; Done = every transaction acknowledged, Failed is
// printed. Keyed writes: one (key, address, value) transaction per byte, each acknowledged one told
// to `written`.
Result WriteKeyed(const OpenChip& open, const uint8_t* data, uint8_t start, uint8_t count, Domain domain,
                  const ByteWritten& written);
// The register key and the bytes, in one transaction.
Result WriteKeyedBlock(const OpenChip& open, const uint8_t* data, uint8_t length);
// The bytes as they are, in one transaction.
Result WriteRaw(const OpenChip& open, const uint8_t* data, uint8_t length);
// The chip's CRC machine over first .. last, into crc; crc 0 unless Done. Failed is printed;
// Interrupted comes before its start or its result read.
Result RunHardwareCrc(const OpenChip& open, uint8_t first, uint8_t last, uint16_t& crc);
