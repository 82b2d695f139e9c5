// The EEPROM dump file in the per-user data folder. ReadRegisters owns it: every call recreates it,
// so it holds the most recent read run only.
#pragma once

#include <cstdint>
#include <filesystem>

inline constexpr const char* dumpFileName = "eeprom_dump_read.txt";

// Empty when the per-user data folder cannot be had.
std::filesystem::path DumpFilePath();

// Creates the file empty. When it cannot be created the later lines are dropped silently.
void CreateDumpFile();
void WriteDumpHeader();
// The address is not reduced to 8 bits.
void WriteDumpLine(unsigned address, uint8_t value);
void CloseDumpFile();
