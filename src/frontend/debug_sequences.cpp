// -DBG_FDC, -SR and -BDM: fixed byte sequences that no CFG file describes.
#include "common/console.h"
#include "device/transactions.h"
#include "frontend/command_frame.h"
#include "frontend/command_line.h"
#include "platform/platform.h"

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

// The sequence's own opening: 200 kbit/s, no chip search. 1 = ready, 0 = no bridge or no I2C master.
int OpenForDefaultConfig(BridgeLink& link, RunRecord& runRecord) {
    EnumerateBridges(link);
    RecordBridge(link, runRecord);
    if (link.bridgeList.empty()) {
        console::Red("KORV47xx Configuration Tool State: KORV47xx Configuration Tool not found\n");
        return 0;
    }
    const DeviceInfoRecord& record = link.bridgeList.front();
    PrintBridgeParameters(record);
    // A failed open shows up in the steps after it.
    OpenByLocation(link, record);
    std::printf("KORV47xx Configuration Tool State: Initialized \n");
    if (bridgeLibrary->FT4222_I2CMaster_Init(link.bridgeHandle, 200) != 0) {
        console::Red("KORV47xx Configuration Tool State: Initialization failed\n");
        return 0;
    }
    bridgeLibrary->FT4222_I2CMaster_Reset(link.bridgeHandle);
    bridgeLibrary->FT4222_I2CMaster_Reset(link.bridgeHandle);
    return 1;
}

} // namespace

int HandleDefaultConfig(const CommandLine&, RunRecord& record) {
    AnnounceDefaultConfig();
    // Without a bridge nothing was configured: a script must not read that as success.
    BridgeLink link;
    if (OpenForDefaultConfig(link, record) == 0) {
        return 1;
    }
    if (platform::InterruptRequested()) {
        return StopInterrupted(link, false);
    }
    if (WriteKeyedBlock(link.bridgeHandle, fdcSlaveAddress, testModeEntry, sizeof testModeEntry) == 0) {
        console::Red("Test Mode Entry operation error\n");
        return 1;
    }
    std::printf("Test Mode Entry operation completed successfully\n");
    if (platform::InterruptRequested()) {
        return StopInterrupted(link, false);
    }
    if (WriteKeyed(link.bridgeHandle, fdcSlaveAddress, defaultEepromImage, 0x40, sizeof defaultEepromImage,
                   0) == 0) {
        console::Red("Configure default operation error\n");
        return 1;
    }
    // An interruption from here on leaves the chip in test mode, which its next power-up ends.
    if (platform::InterruptRequested()) {
        return StopInterrupted(link, true);
    }
    std::printf("Configure default completed successfully\n");
    CloseCommunication(link);

    // Test mode is left over a freshly initialised bridge.
    AnnounceDefaultConfig();
    if (OpenForDefaultConfig(link, record) == 0) {
        return 1;
    }
    if (platform::InterruptRequested()) {
        return StopInterrupted(link, true);
    }
    if (WriteKeyedBlock(link.bridgeHandle, fdcSlaveAddress, testModeExit, sizeof testModeExit) == 0) {
        console::Red("Test Mode Exit operation error\n");
        return 1;
    }
    if (platform::InterruptRequested()) {
        return StopInterrupted(link, true);
    }
    std::printf("Test Mode Exit operation completed successfully\n");
    return 0;
}

namespace {

// -SR and -BDM: one raw transaction to the chip found; the bridge stays open.
int SendPattern(RunRecord& record, const char* what, const uint8_t* pattern, uint8_t length,
                const char* errorLine, const char* doneLine) {
    BridgeLink link;
    Chip chip;
    const int opened = AnnounceAndOpen(link, chip, record, what, "operation requested:\n");
    if (opened != 1) {
        return StatusAfterOpening(opened, link);
    }
    if (platform::InterruptRequested()) {
        return StopInterrupted(link, false);
    }
    if (WriteRaw(link.bridgeHandle, chip.slaveAddress, pattern, length) == 0) {
        console::Red("%s", errorLine);
        return 1;
    }
    if (platform::InterruptRequested()) {
        return StopInterrupted(link, true);
    }
    std::printf("%s", doneLine);
    return 0;
}

} // namespace

int HandleSoftReset(const CommandLine&, RunRecord& record) {
    return SendPattern(record, "- Send the soft reset pattern ", softResetPattern, sizeof softResetPattern,
                       "Soft Reset mode operation error\n",
                       "Soft Reset mode operation completed successfully\n");
}

int HandleBackdoor(const CommandLine&, RunRecord& record) {
    return SendPattern(record, "- Send the backdoor pattern for the external MPPT ", backdoorPattern,
                       sizeof backdoorPattern, "Backdoor mode operation error\n",
                       "Backdoor mode operation completed successfully\n");
}
