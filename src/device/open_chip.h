// The chip a run works with, and the open link it is reached through: what every transaction takes.
#pragma once

#include "common/chip_model.h"
#include "link/i2c_link.h"

#include <cstdint>

struct Chip {
    uint8_t slaveAddress = 0x1B;
    ChipModel model = ChipModel::None;
};

// Opened by the command frame (the link, then the chip found on it) and closed by its owner.
struct OpenChip {
    I2cLink* link = nullptr;
    Chip chip;
};
