/*
 * Finds the chip over the bridge and stores the result in globals: slaveAddress and one flag per
 * model. DetectChip first scans every 7-bit address for the signature. It then reads the model
 * register at the address it found and prints which model answered. ResetChipState restores the
 * starting values, including the receive byte that both reads share.
 */
#include "bridge/chip_detection.h"

#include "bridge/link.h"
#include "common/console.h"
#include "device/transactions.h"

#include <cstdio>

uint8_t slaveAddress = 0x1B;
uint16_t chipIsTQ4700 = 0;
uint16_t chipIsTQ4701 = 0;
uint16_t chipIsTQ4702 = 0;
uint16_t chipIsTQ4703 = 0;
uint16_t chipIsUnknown = 0;

namespace {

constexpr uint8_t signatureRegister = 0x75;
constexpr uint8_t modelRegister = 0x79;

// Shared by both reads: a failed identification read leaves the signature in it.
uint8_t receiveByte = 0;

bool DiscoverSlaveAddress() {
    // The byte is cleared so the scan cannot begin on a signature left by an earlier detection.
    receiveByte = 0;
    for (unsigned candidate = 0x00; candidate <= 0x7F; ++candidate) {
        ReadRegisters(bridgeHandle, static_cast<uint8_t>(candidate), &receiveByte, signatureRegister, 1, 0);
        // Bit 0 is ignored, so both 0xB4 and 0xB5 count as the signature, and the scan stops at
        // the first address that answers with one.
        if ((receiveByte & 0xFE) == 0xB4) {
            slaveAddress = static_cast<uint8_t>(candidate);
            return true;
        }
    }
    return false;
}

const char* IdentifyModel() {
    bridgeLibrary->FT4222_I2CMaster_Reset(bridgeHandle);
    bridgeLibrary->FT4222_I2CMaster_Reset(bridgeHandle);
    ReadRegisters(bridgeHandle, slaveAddress, &receiveByte, modelRegister, 1, 0);
    // Every flag is cleared first, so after the switch exactly one of them is 1.
    chipIsTQ4700 = chipIsTQ4701 = chipIsTQ4702 = chipIsTQ4703 = chipIsUnknown = 0;
    // Only the high nibble names the model. For example, 0x23 gives 0x20, which is a TQ4701, while
    // a leftover signature of 0xB4 gives 0xB0 and falls to the unknown case.
    switch (receiveByte & 0xF0) {
    case 0x10:
        chipIsTQ4700 = 1;
        return "KORV47xx Configuration Tool State: TQ4700 device found ";
    case 0x20:
        chipIsTQ4701 = 1;
        return "KORV47xx Configuration Tool State: TQ4701 device found ";
    case 0x30:
        chipIsTQ4702 = 1;
        return "KORV47xx Configuration Tool State: TQ4702 device found ";
    case 0x40:
        chipIsTQ4703 = 1;
        return "KORV47xx Configuration Tool State: TQ4703 device found ";
    default:
        chipIsUnknown = 1;
        return "KORV47xx Configuration Tool State: Unknown TQ47xx device found ";
    }
}

} // namespace

void ResetChipState() {
    // 0x1B is the same fixed address the chip is taken at when no search runs.
    slaveAddress = 0x1B;
    chipIsTQ4700 = chipIsTQ4701 = chipIsTQ4702 = chipIsTQ4703 = chipIsUnknown = 0;
    receiveByte = 0;
}

int DetectChip() {
    if (!DiscoverSlaveAddress()) {
        console::Red("KORV47xx Configuration Tool State: Couldn't discover TQ4700 device slave address\n");
        return 0;
    }
    std::printf("%s", IdentifyModel());
    std::printf("at I2C slave address %#x ", slaveAddress);
    std::printf("\n");
    return 1;
}
