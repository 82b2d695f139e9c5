/*
 * Tests ReadAndShow against the open chip fixture: each byte it reads is printed on the console as
 * a "READ:" line and added as an "address=value" line under a "[Registers]" header in the dump
 * file. A table checks the number formats, and a full 64-byte read must replace an older, longer
 * dump file. When a transfer fails, the bytes that arrived are still shown and kept, and then the
 * failure line follows.
 */
#include "frontend/read_report.h"

#include "capture.h"
#include "dump_reader.h"
#include "open_chip_fixture.h"
#include "param_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using ReadReportTest = OpenChipTest;

// The console and file write an address differently: address 0 is "Address 0" on the console but
// "0x0" in the file. Values always take two lowercase digits.
struct EchoCase {
    uint8_t address;
    uint8_t value;
    const char* console;
    const char* dumpLine;
};

class ReadEchoTest : public ReadReportTest, public testing::WithParamInterface<EchoCase> {};

TEST_P(ReadEchoTest, ShowsTheByteOnTheConsoleAndInTheDumpFile) {
    const EchoCase& e = GetParam();
    chip->memory[e.address] = e.value;
    uint8_t buffer[1] = {};
    // Capture runs the call and records both its Result and everything it printed.
    auto c = Capture([&] { return ReadAndShow(open, buffer, e.address, 1); });
    EXPECT_EQ(c.result, Result::Done);
    EXPECT_EQ(c.out, e.console);
    // A one-byte read leaves the header and exactly one line, so nothing from an earlier run may
    // remain.
    EXPECT_EQ(ReadDumpFile(), std::string("[Registers]\n") + e.dumpLine);
}

INSTANTIATE_TEST_SUITE_P(Table, ReadEchoTest,
                         testing::Values(EchoCase{0x00, 0x00, "READ: 0x00 | Address 0 \n", "0x0=0x00\n"},
                                         EchoCase{0x7F, 0xC3, "READ: 0xc3 | Address 0x7f \n", "0x7f=0xc3\n"},
                                         EchoCase{0x41, 0x05, "READ: 0x05 | Address 0x41 \n", "0x41=0x05\n"},
                                         EchoCase{0x0A, 0xFF, "READ: 0xff | Address 0xa \n", "0xa=0xff\n"}));

TEST_F(ReadReportTest, TheDumpFileHoldsTheWholeEepromAfterAFullReadAndNothingOlder) {
    // A longer file from an earlier run: none of it may stay behind.
    WriteDumpFile(std::string(4096, '#'));
    std::string expected = "[Registers]\n";
    char line[32];
    // Fills all 64 addresses 0x40 to 0x7F with a*7 cut to a byte. For example, 0x7F*7 = 889 is
    // stored as 0x79.
    for (unsigned a = 0x40; a <= 0x7F; ++a) {
        chip->memory[a] = static_cast<uint8_t>(a * 7);
        std::snprintf(line, sizeof line, "0x%x=0x%02x\n", a, (a * 7) & 0xFF);
        expected += line;
    }
    uint8_t buffer[64] = {};
    auto c = Capture([&] { return ReadAndShow(open, buffer, 0x40, 64); });
    EXPECT_EQ(c.result, Result::Done);
    EXPECT_EQ(ReadDumpFile(), expected);
    // 64 bytes and two transactions for each, an address write and then a one-byte read.
    EXPECT_EQ(fake.Transactions().size(), 128u);
}

struct ShownFailure {
    const char* name;
    std::set<int> writes;
    std::set<int> reads;
    const char* message;
};

class ShownFailureTest : public ReadReportTest, public testing::WithParamInterface<ShownFailure> {};

// The failure line comes after the bytes that arrived, as when each was shown the moment it came.
TEST_P(ShownFailureTest, ShowsTheBytesBeforeTheFailureThenItsLine) {
    const ShownFailure& f = GetParam();
    // In both cases it is the second byte that fails, so only the first byte, at 0x50, is shown
    // and kept.
    fake.failingWrites = f.writes;
    fake.failingReads = f.reads;
    chip->memory[0x50] = 0x11;
    uint8_t buffer[3] = {};
    auto c = Capture([&] { return ReadAndShow(open, buffer, 0x50, 3); });
    EXPECT_EQ(c.result, Result::Failed);
    EXPECT_EQ(c.out, std::string("READ: 0x11 | Address 0x50 \n") + f.message);
    EXPECT_EQ(ReadDumpFile(), "[Registers]\n0x50=0x11\n");
}

INSTANTIATE_TEST_SUITE_P(
    Table, ShownFailureTest,
    testing::Values(ShownFailure{"AddressWrite", {2}, {}, "KORV47xx Configuration Tool write error\n"},
                    ShownFailure{"ByteRead", {}, {2}, "KORV47xx Configuration Tool read error\n"}),
    ParamName());

TEST_F(ReadReportTest, EmptyDumpFileLeavesNoEarlierBytes) {
    WriteDumpFile("[Registers]\n0x40=0x01\n");
    // The file is truncated to nothing, not just refilled with a header.
    EmptyDumpFile();
    EXPECT_EQ(ReadDumpFile(), "");
}

} // namespace
