// The FT4222 half of the test libraries reaches the simulated board through the D2XX half, which
// holds it: on Windows they are two libraries, and both must see one board.
#pragma once

#include "sim/ft4222_model.h"

#include <cstdint>

struct DoubleI2cCalls {
    uint32_t (*init)(sim::Handle handle, uint32_t kbps);
    uint32_t (*reset)(sim::Handle handle);
    uint32_t (*write)(sim::Handle handle, uint16_t slave, uint8_t* buffer, uint16_t size,
                      uint16_t* sizeTransferred);
    uint32_t (*read)(sim::Handle handle, uint16_t slave, uint8_t* buffer, uint16_t size,
                     uint16_t* sizeTransferred);
    uint32_t (*unInitialize)(sim::Handle handle);
};

// The board's I2C master calls; null when the board file could not be loaded.
extern "C" KORV_BOARD_ACCESS const DoubleI2cCalls* KorvDoubleI2cCalls();
