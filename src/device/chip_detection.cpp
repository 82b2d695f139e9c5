#include "device/chip_detection.h"

#include "common/console.h"
#include "device/transactions.h"

#include <cstdio>

namespace {

constexpr uint8_t signatureRegister = 0x75;
constexpr uint8_t modelRegister = 0x79;

struct ModelByte {
    uint8_t code; // the high nibble of the model register
    ChipModel model;
    const char* foundLine;
};

constexpr ModelByte modelBytes[] = {
    {0x10, ChipModel::TQ4700, "KORV47xx Configuration Tool State: TQ4700 device found "},
    {0x20, ChipModel::TQ4701, "KORV47xx Configuration Tool State: TQ4701 device found "},
    {0x30, ChipModel::TQ4702, "KORV47xx Configuration Tool State: TQ4702 device found "},
    {0x40, ChipModel::TQ4703, "KORV47xx Configuration Tool State: TQ4703 device found "},
};
constexpr const char* unknownFoundLine = "KORV47xx Configuration Tool State: Unknown TQ47xx device found ";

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

// Null when interrupted before the model read.
const char* IdentifyModel(OpenChip& open, uint8_t& receiveByte) {
    open.link->Recover();
    if (ReadRegisters(open, &receiveByte, modelRegister, 1) == Result::Interrupted) {
        return nullptr;
    }
    for (const ModelByte& m : modelBytes) {
        if ((receiveByte & 0xF0) == m.code) {
            open.chip.model = m.model;
            return m.foundLine;
        }
    }
    open.chip.model = ChipModel::Unknown;
    return unknownFoundLine;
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
    const char* foundLine = IdentifyModel(open, receiveByte);
    if (foundLine == nullptr) {
        return Result::Interrupted;
    }
    std::printf("%s", foundLine);
    std::printf("at I2C slave address %#x ", open.chip.slaveAddress);
    std::printf("\n");
    return Result::Done;
}
