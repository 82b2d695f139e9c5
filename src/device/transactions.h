// The five operations that carry every byte between the system and the chip.
#pragma once

#include "bridge/bridge_library.h"

#include <cstdint>

constexpr uint8_t keyRegister = 0x1B;
constexpr uint8_t eepromDomainKey = 0xC6;   // domain 0
constexpr uint8_t registerDomainKey = 0x93; // domain 1

int ReadRegisters(FtHandle handle, uint8_t slave, uint8_t* buffer, uint8_t start, uint8_t count,
                  uint8_t echo);
int WriteKeyed(uint8_t slave, const uint8_t* data, uint8_t start, uint8_t count, int domain);
int WriteKeyedBlock(uint8_t slave, const uint8_t* data, uint8_t length);
int WriteRaw(uint8_t slave, const uint8_t* data, uint8_t length);
uint16_t RunHardwareCrc(uint8_t slave, uint8_t first, uint8_t last);
