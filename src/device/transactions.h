// The five operations that carry every byte between the system and the chip.
#pragma once

#include "device/open_chip.h"

#include <cstdint>

constexpr uint8_t keyRegister = 0x1B;
constexpr uint8_t eepromDomainKey = 0xC6;   // domain 0
constexpr uint8_t registerDomainKey = 0x93; // domain 1

// What a transaction call returns when an interruption was noted (platform::InterruptRequested): it
// stopped before its next transaction, printed nothing, and the caller reports the interruption.
// The writes never stop part-way: a caller looks for an interruption before and after each of them.
constexpr int transactionInterrupted = 2;

// Reads count bytes from start on into buffer, one address write and one read each; echo 1 prints
// each byte and writes it to the dump file, which every call recreates. 1 = read, 0 = failed,
// transactionInterrupted before any address write (the dump file then keeps the lines so far).
int ReadRegisters(const OpenChip& open, uint8_t* buffer, uint8_t start, uint8_t count, uint8_t echo);
// Each writes through the open link to the chip; 1 = every transaction acknowledged, 0 = failed
// (the failure is printed). Keyed writes: one (key, address, value) transaction per byte, domain 0
// the EEPROM key, 1 the register key; `written`, when given, counts the bytes acknowledged.
int WriteKeyed(const OpenChip& open, const uint8_t* data, uint8_t start, uint8_t count, int domain,
               unsigned* written = nullptr);
// The register key and the bytes, in one transaction.
int WriteKeyedBlock(const OpenChip& open, const uint8_t* data, uint8_t length);
// The bytes as they are, in one transaction.
int WriteRaw(const OpenChip& open, const uint8_t* data, uint8_t length);
// The chip's CRC machine over first .. last. 1 = computed, into crc; 0 = failed (printed), crc 0;
// transactionInterrupted before its start or its result read, crc 0.
int RunHardwareCrc(const OpenChip& open, uint8_t first, uint8_t last, uint16_t& crc);
