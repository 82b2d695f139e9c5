// Finding the chip's slave address and its model.
#pragma once

#include "device/open_chip.h"

// Probes the addresses 0x00 to 0x7F for the family's signature, then reads the model. 1 = chip found
// and identified (its line printed), 0 = none answered (the red line printed), transactionInterrupted
// (nothing printed). Sets open.chip when found.
int DetectChip(OpenChip& open);
