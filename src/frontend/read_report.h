// A read the user sees: its bytes on the console and in the EEPROM dump file of the per-user data
// folder, which holds the bytes of this run's last shown read.
#pragma once

#include "device/transactions.h"

#include <cstdint>
#include <filesystem>

inline constexpr const char* dumpFileName = "eeprom_dump_read.txt";

// One line of the echo: "READ: " or "WRITE: ", the byte and its address (not reduced to 8 bits).
void PrintTransferLine(const char* label, uint8_t value, unsigned address);

// Empty when the per-user data folder cannot be had.
std::filesystem::path DumpFilePath();

// Reads as ReadBytes does and shows each byte as it arrives: its echo line, and its line in the dump
// file, recreated with its header first; then the failure line, if any. The read's result.
Result ReadAndShow(const OpenChip& open, uint8_t* buffer, uint8_t start, uint8_t count);

// Recreates the dump file empty: after the chip search it holds no earlier run's bytes.
void EmptyDumpFile();
