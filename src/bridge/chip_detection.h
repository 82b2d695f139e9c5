// Finding the chip's slave address and its model.
#pragma once

#include <cstdint>

extern uint8_t slaveAddress;
extern uint16_t chipIsTQ4700;
extern uint16_t chipIsTQ4701;
extern uint16_t chipIsTQ4702;
extern uint16_t chipIsTQ4703;
extern uint16_t chipIsUnknown;

void ResetChipState();

// Last step of OpenCommunication: 1 = chip found and identified, 0 = none answered.
int DetectChip();
