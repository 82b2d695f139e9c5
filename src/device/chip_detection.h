// Finding the chip's slave address and its model.
#pragma once

#include "device/open_chip.h"
#include "device/result.h"

// Probes the addresses 0x00 to 0x7F for the family's signature, then reads the model. Done = chip
// found and identified (open.chip set; the front end shows it), Failed = none answered (the red line
// printed), Interrupted (nothing printed).
Result DetectChip(OpenChip& open);
