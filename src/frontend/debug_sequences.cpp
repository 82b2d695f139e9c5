// -DBG_FDC, -SR and -BDM: fixed byte sequences that no CFG file describes.
#include "common/console.h"
#include "device/transactions.h"
#include "frontend/command_frame.h"
#include "frontend/command_line.h"
#include "frontend/handlers.h"

#include <cstdint>
#include <cstdio>

namespace {

constexpr uint8_t fdcSlaveAddress = 0x1B;
constexpr uint8_t testModeKey = 0xC6;
constexpr uint8_t softResetKey = 0xD6;

constexpr uint8_t testModeEntry[] = {0x31, testModeKey, 0x24, 0x01};
constexpr uint8_t testModeExit[] = {0x31, testModeKey, 0x24, 0x00};
constexpr uint8_t softResetPattern[] = {keyRegister, softResetKey, 0x1A, 0xAB};
constexpr uint8_t backdoorPattern[] = {0x31, testModeKey, 0x24, 0x01, keyRegister, registerDomainKey,
                                       0x25, 0x7B,        0x27, 0xF5};

} // namespace

const uint8_t defaultEepromImage[64] = {
    0x06, 0x06, 0x02, 0x05, 0x01, 0x04, 0x00, 0x2A, // 0x40
    0x29, 0x1E, 0x1E, 0x1D, 0x25, 0x21, 0xCF, 0x7E, // 0x48
    0x15, 0x01, 0x06, 0x65, 0x99, 0x3A, 0x00, 0x67, // 0x50
    0x58, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // 0x58
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // 0x60
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // 0x68
    0x00, 0x00, 0x00, 0x00, 0x00, 0xB4, 0x88, 0x51, // 0x70
    0xAA, 0x3E, 0x32, 0x58, 0x01, 0xFB, 0xFC, 0x6B, // 0x78
};

namespace {

void AnnounceDefaultConfig() {
    Announce("- Set the Default configuration to blank device ", "operation requested:\n");
}

// The sequence's own opening: 200 kbit/s, the parameters shown, no chip search (the chip is taken at
// its fixed address 0x1B).
BridgeOpening DefaultConfigOpening(const CommandLine& command) {
    BridgeOpening opening = CommandOpening(command);
    opening.kbps = 200;
    opening.verbose = 1;
    opening.steps = OpenSteps::DefaultConfiguration;
    opening.findChip = false;
    return opening;
}

} // namespace

int HandleDefaultConfig(const CommandLine& command, I2cLink& link, RunRecord& record) {
    AnnounceDefaultConfig();
    // Without a bridge nothing was configured: a script must not read that as success.
    OpenChip open;
    open.chip.slaveAddress = fdcSlaveAddress;
    if (OpenCommunication(link, DefaultConfigOpening(command), open, record, command.channel) ==
        Result::Failed) {
        return 1;
    }
    int status = 1;
    const auto enterTestMode = [](const OpenChip& chip) {
        return WriteKeyedBlock(chip, testModeEntry, sizeof testModeEntry);
    };
    // An interruption during the entry is seen before the image: no EEPROM byte is written then.
    if (!RunWriteStep(open, Written::Nothing, AfterStep::NextStepLooks, enterTestMode,
                      "Test Mode Entry operation error\n", status)) {
        return status;
    }
    std::printf("Test Mode Entry operation completed successfully\n");
    unsigned written = 0;
    const ByteWritten shown = ShowWrites(command.channel, sizeof defaultEepromImage, written);
    const auto writeImage = [&](const OpenChip& chip) {
        return WriteKeyed(chip, defaultEepromImage, 0x40, sizeof defaultEepromImage, Domain::Eeprom, shown);
    };
    // An interruption from here on leaves the chip in test mode, which its next power-up ends.
    if (!RunWriteStep(open, Written::Nothing, AfterStep::Stop, writeImage,
                      "Configure default operation error\n", status)) {
        return status;
    }
    std::printf("Configure default completed successfully\n");
    CloseCommunication(*open.link);

    // Test mode is left over a freshly initialised bridge.
    AnnounceDefaultConfig();
    if (OpenCommunication(link, DefaultConfigOpening(command), open, record, command.channel) ==
        Result::Failed) {
        return 1;
    }
    const auto leaveTestMode = [](const OpenChip& chip) {
        return WriteKeyedBlock(chip, testModeExit, sizeof testModeExit);
    };
    if (!RunWriteStep(open, Written::WholeSequence, AfterStep::Stop, leaveTestMode,
                      "Test Mode Exit operation error\n", status)) {
        return status;
    }
    std::printf("Test Mode Exit operation completed successfully\n");
    return 0;
}

int HandleSoftReset(const CommandLine& command, I2cLink& link, RunRecord& record) {
    return SendAndLeaveOpen(
        command, link, record, "- Send the soft reset pattern ", "operation requested:\n",
        [](const OpenChip& chip) { return WriteRaw(chip, softResetPattern, sizeof softResetPattern); },
        "Soft Reset mode operation error\n", "Soft Reset mode operation completed successfully\n");
}

int HandleBackdoor(const CommandLine& command, I2cLink& link, RunRecord& record) {
    return SendAndLeaveOpen(
        command, link, record, "- Send the backdoor pattern for the external MPPT ", "operation requested:\n",
        [](const OpenChip& chip) { return WriteRaw(chip, backdoorPattern, sizeof backdoorPattern); },
        "Backdoor mode operation error\n", "Backdoor mode operation completed successfully\n");
}
