// The read commands: -TEST, -DF, -RS, -RM and -DBG_RM, -RMR, and -LB, which lists the bridges.
#include "common/console.h"
#include "common/version.h"
#include "device/transactions.h"
#include "frontend/command_frame.h"
#include "frontend/command_line.h"
#include "frontend/handlers.h"
#include "frontend/read_report.h"
#include "platform/console.h"

#include <cstdio>
#include <memory>
#include <vector>

namespace {

// The full dump reads 64 bytes from 0x40, which covers addresses 0x40 to 0x7F.
constexpr uint8_t eepromFirst = 0x40;
constexpr uint8_t eepromSize = 64;

// The lines printed for one read command: completed on success, and error in red when the read
// fails.
struct ReadOutcome {
    const char* completed;
    const char* error;
    // Only the full dump closes the link after a read error.
    bool closeOnError;
};

// Opens the chip, reads count bytes from start through ReadAndShow and prints the outcome's line.
// Returns 0 only when every byte was read. A failed opening returns what StatusAfterOpening gives,
// and an interruption stops with nothing written.
int ReadAndReport(const CommandLine& command, I2cLink& link, uint8_t start, uint8_t count,
                  const ReadOutcome& outcome, RunRecord& record) {
    OpenChip open;
    const Result opened = OpenOrClose(command, link, open, record);
    if (opened != Result::Done) {
        return StatusAfterOpening(opened, open);
    }
    // 256 bytes hold any count a uint8_t can carry, which is at most 255.
    uint8_t readBuffer[256];
    const Result read = ReadAndShow(open, readBuffer, start, count);
    if (read == Result::Interrupted) {
        return StopInterrupted(open, Written::Nothing);
    }
    if (read == Result::Failed) {
        console::Red("%s", outcome.error);
        if (outcome.closeOnError) {
            CloseCommunication(*open.link);
        }
        return 1;
    }
    std::printf("%s", outcome.completed);
    CloseCommunication(*open.link);
    return 0;
}

// The range is inclusive: first 0x40 and last 0x4F give 16. The result is cast to 8 bits.
uint8_t RangeCount(const CommandLine& command) {
    return static_cast<uint8_t>(command.last - command.first + 1);
}

} // namespace

// Only opens the link verbosely and closes it again. The result of the opening alone decides the
// exit status, and the link is closed even after a failed opening.
int HandleTest(const CommandLine& command, I2cLink& link, RunRecord& record) {
    std::printf("KORV47xx Software Version is: %s", toolVersion);
    std::printf("\n");
    std::printf("- Test operation requested:\n");
    std::printf("\n");
    OpenChip open;
    BridgeOpening opening = CommandOpening(command);
    opening.verbose = 1;
    const Result opened = OpenCommunication(link, opening, open, record, command.channel);
    if (opened == Result::Interrupted) {
        return StopInterrupted(open, Written::Nothing);
    }
    if (opened == Result::Failed) {
        console::Red("Test sequence operation failed\n");
        CloseCommunication(*open.link);
        return 1;
    }
    std::printf("Test sequence operation completed\n");
    CloseCommunication(*open.link);
    return 0;
}

// Reads the whole EEPROM range. It is the one read that closes the link after a read error.
int HandleDumpFull(const CommandLine& command, I2cLink& link, RunRecord& record) {
    std::printf("\n");
    std::printf("- Full dump operation requested:\n");
    std::printf("- Note: A dump file %s shall be created ", dumpFileName);
    std::printf("under your user application data roaming folder\n");
    std::printf("\n");
    return ReadAndReport(command, link, eepromFirst, eepromSize,
                         {"Dump operation completed\n", "Dump operation error\n", true}, record);
}

// Reads the single byte at command.address.
int HandleReadSingle(const CommandLine& command, I2cLink& link, RunRecord& record) {
    std::printf("\n");
    std::printf("- Read single operation requested:\n");
    return ReadAndReport(command, link, command.address, 1,
                         {"Read operation completed\n", "Read single operation error\n", false}, record);
}

// Uses the same first-to-last range as HandleReadRegisters; the two differ only in the lines they
// print.
int HandleReadMultiple(const CommandLine& command, I2cLink& link, RunRecord& record) {
    std::printf("\n");
    std::printf("- Read multiple operation requested:\n");
    return ReadAndReport(command, link, command.first, RangeCount(command),
                         {"Read multiple operation completed\n", "Read multiple operation error\n", false},
                         record);
}

int HandleReadRegisters(const CommandLine& command, I2cLink& link, RunRecord& record) {
    std::printf("\n");
    std::printf("- Read multiple register operation requested:\n");
    return ReadAndReport(
        command, link, command.first, RangeCount(command),
        {"Read multiple register operation completed\n", "Read multiple register operation error\n", false},
        record);
}

// Asks every link made for the run to add its adapters to one list, then tells the channel about
// each adapter in turn. The run fails when no link's List returned true.
int HandleListBridges(const CommandLine& command, I2cLink&, RunRecord&) {
    std::printf("\n");
    std::printf("- List bridges operation requested:\n");
    std::printf("\n");
    // Listed, never opened: a bridge another run uses is not disturbed.
    std::vector<ListedAdapter> listed;
    // Set when any link's List returns true, whatever it added to the list.
    bool any = false;
    for (const std::unique_ptr<I2cLink>& each : command.links->made) {
        const bool listedHere = each->List(listed);
        any = any || listedHere;
    }
    for (const ListedAdapter& adapter : listed) {
        TellListed(command.channel, adapter);
    }
    if (!any) {
        // Said before the not-found line takes its place as the last red line.
        TellNoneListed(command.channel, platform::LastRedLine());
        SayNotFound();
        return 1;
    }
    return 0;
}
