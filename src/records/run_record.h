// What a run found out, for the per-run log: the command frame and the handlers fill it, main writes it.
#pragma once

#include "common/chip_model.h"

#include <cstdint>
#include <string>

// Why a run did not end with status 0 (status 0 is "ok" whatever was recorded). Unset: no reason
// recorded, read from the status.
enum class RunOutcome { Unset, Mismatch, Cancelled, NoBridge, NoChip, Refused, Interrupted, Error };

struct RunRecord {
    std::string bridgeSerial;              // of the bridge used; empty: none listed
    ChipModel chipModel = ChipModel::None; // None: no chip found
    uint8_t slaveAddress = 0;
    bool fileCrcKnown = false; // the CFG file's CRC, where a command compares it
    uint16_t fileCrc = 0;
    bool chipCrcKnown = false; // the chip's CRC machine answered
    uint16_t chipCrc = 0;
    RunOutcome outcome = RunOutcome::Unset;
};
