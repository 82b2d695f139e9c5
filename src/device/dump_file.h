// The EEPROM dump file in the per-user data folder.
#pragma once

inline constexpr const char* dumpFileName = "eeprom_dump_read.txt";
