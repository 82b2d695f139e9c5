#include "device/chip_detection.h"

#include "common/console.h"
#include "device/transactions.h"

namespace {

constexpr uint8_t signatureRegister = 0x75;
constexpr uint8_t modelRegister = 0x79;

struct ModelByte {
    uint8_t code; // the high nibble of the model register
    ChipModel model;
};

constexpr ModelByte modelBytes[] = {
    {0x10, ChipModel::TQ4700},
    {0x20, ChipModel::TQ4701},
    {0x30, ChipModel::TQ4702},
    {0x40, ChipModel::TQ4703},
};

// The byte is shared by both reads: a failed model read leaves the signature in it. Done = found (the
// address kept in open.chip), Failed = none answered, Interrupted.
Result DiscoverSlaveAddress(OpenChip& open, uint8_t& receiveByte) {
    receiveByte = 0;
    const uint8_t before = open.chip.slaveAddress;
    for (unsigned candidate = 0x00; candidate <= 0x7F; ++candidate) {
        if (open.link->SearchSkips(static_cast<uint16_t>(candidate))) {
            continue;
        }
        open.chip.slaveAddress = static_cast<uint8_t>(candidate);
        if (ReadRegisters(open, &receiveByte, signatureRegister, 1) == Result::Interrupted) {
            open.chip.slaveAddress = before;
            return Result::Interrupted;
        }
        if ((receiveByte & 0xFE) == 0xB4) {
            return Result::Done;
        }
    }
    open.chip.slaveAddress = before;
    return Result::Failed;
}

// False when interrupted before the model read.
bool IdentifyModel(OpenChip& open, uint8_t& receiveByte) {
    open.link->Recover();
    if (ReadRegisters(open, &receiveByte, modelRegister, 1) == Result::Interrupted) {
        return false;
    }
    open.chip.model = ChipModel::Unknown;
    for (const ModelByte& m : modelBytes) {
        if ((receiveByte & 0xF0) == m.code) {
            open.chip.model = m.model;
        }
    }
    return true;
}

} // namespace

Result DetectChip(OpenChip& open) {
    uint8_t receiveByte = 0;
    const Result discovered = DiscoverSlaveAddress(open, receiveByte);
    if (discovered == Result::Interrupted) {
        return discovered;
    }
    if (discovered == Result::Failed) {
        console::Red("KORV47xx Configuration Tool State: Couldn't discover TQ4700 device slave address\n");
        return discovered;
    }
    return IdentifyModel(open, receiveByte) ? Result::Done : Result::Interrupted;
}
