/*
 * Runs the read commands (test, read single, read multiple, read registers, full dump and list
 * bridges) through their handlers against a fake FT4222 bridge and chip. It captures what they
 * print and compares it line for line. The fixture fills the chip's register map with a known
 * pattern, so each printed value can be traced back to its address. The fake counts reads, fails
 * chosen ones, and records transactions and calls such as Close. Table-driven cases cover read
 * errors, which close the bridge only for the full dump, the range each command reads, and the
 * order in which bridges and adapters are listed.
 */
#include "capture.h"
#include "dump_reader.h"
#include "fake_bridge.h"
#include "frontend/handlers.h"
#include "handler_texts.h"
#include "link/i2c_dev_link.h"
#include "param_name.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

namespace {

// A bridge and a TQ4700 at address 0, so that discovery prints no probe errors.
class ReadCommandsTest : public testing::Test {
  protected:
    // Each test starts from one bridge and a chip at address 0; the second argument is kept as the
    // fake takes it.
    void SetUp() override {
        fake.AddBridge("FT4222 A");
        chip = &fake.AddChip(0x00, 0x10);
        for (unsigned a = 0; a < 0x80; ++a) {
            // Each byte holds its own address XOR 0x4A, so a printed value shows which address it
            // came from: address 0x40 holds 0x40 ^ 0x4A = 0x0A.
            chip->memory[a] = static_cast<uint8_t>(a ^ 0x4A);
        }
        chip->memory[0x75] = 0xB4;
        // Byte 0x79 decides which chip discovery reports: with 0x10 it names a TQ4700, as in
        // tq4700OpenedLines, while the Test case sets 0x50 and gets "Unknown TQ47xx".
        chip->memory[0x79] = 0x10;
    }

    FakeBridge fake;
    CommandLine command;
    RunRecord record;
    FakeChip* chip = nullptr;
};

// What a successful discovery of the fixture's chip prints; every read command prints it right
// after its request line.
const char* const tq4700OpenedLines =
    "\n"
    "KORV47xx Configuration Tool State: Initialized \n"
    "KORV47xx Configuration Tool State: Ready  \n"
    "KORV47xx Configuration Tool State: TQ4700 device found at I2C slave address 0 \n";

TEST_F(ReadCommandsTest, ReadSingleShowsTheByteAndLeavesItAloneInTheDumpFile) {
    command.address = 0x40;
    chip->memory[0x40] = 0x0A;
    Captured c = Capture([&] { return HandleReadSingle(command, fake, record); });
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.out, std::string("\n- Read single operation requested:\n") + tq4700OpenedLines +
                         "READ: 0x0a | Address 0x40 \n"
                         "Read operation completed\n" +
                         closingLines);
    EXPECT_EQ(c.err, "");
    // Read single saves its value in the dump file as one address=value entry under [Registers].
    EXPECT_EQ(ReadDumpFile(), "[Registers]\n0x40=0x0a\n");
}

TEST_F(ReadCommandsTest, TestReportsTheBridgeAndAnUnknownChipAsSuccess) {
    chip->memory[0x79] = 0x50;
    Captured c = Capture([&] { return HandleTest(command, fake, record); });
    EXPECT_EQ(c.result, 0);
    std::string expectedStart = "KORV47xx Software Version is: 2.2 Date 4th June 2021 \n"
                                "- Test operation requested:\n"
                                "\n"
                                "\n"
                                "KORV47xx Configuration Tool State: Start USB \n";
    // Only the head and the tail of the output are pinned; the lines between them are left
    // unchecked.
    EXPECT_EQ(c.out.substr(0, expectedStart.size()), expectedStart);
    std::string expectedEnd =
        "KORV47xx Configuration Tool State: Ready  \n"
        "KORV47xx Configuration Tool State: Unknown TQ47xx device found at I2C slave address 0 \n"
        "Test sequence operation completed\n" +
        std::string(closingLines);
    ASSERT_GE(c.out.size(), expectedEnd.size());
    EXPECT_EQ(c.out.substr(c.out.size() - expectedEnd.size()), expectedEnd);
    // A successful test closes the bridge exactly once.
    EXPECT_EQ(fake.Count(FakeCall::Close), 1);
}

TEST_F(ReadCommandsTest, WithoutABridgeEveryCommandClosesAndFails) {
    // With no device listed, discovery fails before any transfer and prints the not-found line.
    fake.devices.clear();
    const std::string notFound = "KORV47xx Configuration Tool State: KORV47xx Configuration Tool not found\n";

    Captured test = Capture([&] { return HandleTest(command, fake, record); });
    EXPECT_EQ(test.result, 1);
    EXPECT_EQ(test.out,
              "KORV47xx Software Version is: 2.2 Date 4th June 2021 \n- Test operation requested:\n\n" +
                  notFound + "Test sequence operation failed\n" + closingLines);

    command.address = 0x40;
    Captured single = Capture([&] { return HandleReadSingle(command, fake, record); });
    EXPECT_EQ(single.result, 1);
    // Read single prints no failure line of its own, only not-found followed by the closing lines.
    EXPECT_EQ(single.out, "\n- Read single operation requested:\n" + notFound + closingLines);
}

// One read command, the request line it prints, its error line, and whether it closes and
// uninitialises the bridge after the error.
struct ReadErrorCase {
    const char* name;
    int (*handler)(const CommandLine&, I2cLink&, RunRecord&);
    const char* request;
    const char* error;
    bool closes;
};

class ReadErrorTest : public ReadCommandsTest, public testing::WithParamInterface<ReadErrorCase> {};

TEST_P(ReadErrorTest, OnlyTheFullDumpClosesAfterAReadError) {
    const ReadErrorCase& e = GetParam();
    command.address = 0x40;
    command.first = 0x40;
    command.last = 0x41;
    // Reads 1 and 2 belong to detection; the 4th is the second byte of every command but -RS.
    fake.failingReads = {e.handler == HandleReadSingle ? 3 : 4};
    Captured c = Capture([&] { return e.handler(command, fake, record); });
    EXPECT_EQ(c.result, 1);
    std::string expected = std::string(e.request) + tq4700OpenedLines;
    // The multi-byte commands got their first byte before the failing read, so their output shows
    // 0x40 holding 0x0A.
    if (e.handler != HandleReadSingle) {
        expected += "READ: 0x0a | Address 0x40 \n";
    }
    expected += std::string("KORV47xx Configuration Tool read error\n") + e.error;
    // Only the full dump prints the closing lines after an error; the others end at their error
    // line, and the Close and UnInitialize counts below confirm this.
    if (e.closes) {
        expected += closingLines;
    }
    EXPECT_EQ(c.out, expected);
    EXPECT_EQ(fake.Count(FakeCall::Close), e.closes ? 1 : 0);
    EXPECT_EQ(fake.Count(FakeCall::UnInitialize), e.closes ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadErrorTest,
    testing::Values(ReadErrorCase{"DumpFull", HandleDumpFull,
                                  "\n- Full dump operation requested:\n"
                                  "- Note: A dump file eeprom_dump_read.txt shall be created under your user "
                                  "application data roaming folder\n\n",
                                  "Dump operation error\n", true},
                    ReadErrorCase{"ReadSingle", HandleReadSingle, "\n- Read single operation requested:\n",
                                  "Read single operation error\n", false},
                    ReadErrorCase{"ReadMultiple", HandleReadMultiple,
                                  "\n- Read multiple operation requested:\n",
                                  "Read multiple operation error\n", false},
                    ReadErrorCase{"ReadRegisters", HandleReadRegisters,
                                  "\n- Read multiple register operation requested:\n",
                                  "Read multiple register operation error\n", false}),
    ParamName());

// start and stop go into the command's range, firstAddress is the register the command's first
// read names, and bytes is how many bytes it reads and prints.
struct RangeCase {
    const char* name;
    int (*handler)(const CommandLine&, I2cLink&, RunRecord&);
    uint8_t start;
    uint8_t stop;
    uint8_t firstAddress;
    int bytes;
    const char* completed;
};

class RangeTest : public ReadCommandsTest, public testing::WithParamInterface<RangeCase> {};

TEST_P(RangeTest, ReadsTheNamedRangeAndCloses) {
    const RangeCase& r = GetParam();
    command.first = r.start;
    command.last = r.stop;
    // Dropping the fixture's earlier record leaves only this handler's transactions to count.
    fake.ClearRecord();
    Captured c = Capture([&] { return r.handler(command, fake, record); });
    EXPECT_EQ(c.result, 0);
    // Detection makes two reads of its own.
    std::vector<I2cTransaction> t = fake.Transactions();
    int reads = 0;
    for (const I2cTransaction& x : t) {
        reads += x.read ? 1 : 0;
    }
    EXPECT_EQ(reads - 2, r.bytes);
    ASSERT_GE(t.size(), 6u);
    // The fifth transaction carries only the start address: 0x40 for the dump whatever the range,
    // otherwise the range's first byte.
    EXPECT_EQ(t[4].bytes, std::vector<uint8_t>{r.firstAddress});
    size_t lines = 0;
    for (size_t at = c.out.find("READ: "); at != std::string::npos; at = c.out.find("READ: ", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, static_cast<size_t>(r.bytes));
    std::string end = std::string(r.completed) + closingLines;
    // The output must end with the command's completion line followed by the closing lines.
    EXPECT_EQ(c.out.substr(c.out.size() - end.size()), end);
}

// The dump reads 0x40..0x7F, 64 bytes, even when given 0x00..0x7F. Registers reads 0x00..0x23,
// 0x24 = 36 bytes. LastByte shows that a one-byte range at the map's end still reads once.
INSTANTIATE_TEST_SUITE_P(Table, RangeTest,
                         testing::Values(RangeCase{"DumpIgnoresTheRange", HandleDumpFull, 0x00, 0x7F, 0x40,
                                                   64, "Dump operation completed\n"},
                                         RangeCase{"DebugWholeMap", HandleReadMultiple, 0x00, 0x7F, 0x00, 128,
                                                   "Read multiple operation completed\n"},
                                         RangeCase{"LastByte", HandleReadMultiple, 0x7F, 0x7F, 0x7F, 1,
                                                   "Read multiple operation completed\n"},
                                         RangeCase{"Registers", HandleReadRegisters, 0x00, 0x23, 0x00, 0x24,
                                                   "Read multiple register operation completed\n"}),
                         ParamName());

// -LB: each link the program made, in its order: the FT4222 bridges the binding lists, then the
// adapters of the link made beside it (the i2c-dev adapters of the tool), their names escaped.
class AdapterListing : public I2cLink {
  public:
    // Only List does anything: it hands its adapters to PrintAdapterList. Every other override
    // returns failure, an empty value, or nothing.
    bool List(std::vector<ListedAdapter>& listed) override { return PrintAdapterList(adapters, listed); }
    LinkFound Find(const std::string&) override { return {}; }
    Connected Connect() override { return Connected::Failed; }
    Started Start(uint32_t) override { return Started::InitFailed; }
    std::string Identity() const override { return {}; }
    bool Write(uint16_t, uint8_t*, uint16_t) override { return false; }
    bool Read(uint16_t, uint8_t*, uint16_t) override { return false; }
    void Recover() override {}
    void Pause(uint32_t) override {}
    bool SearchSkips(uint16_t) override { return false; }
    void Close() override {}

    // Adapter paths and descriptions given to the listing, in the order they are printed.
    std::vector<platform::I2cAdapter> adapters;
};

struct ListingCase {
    const char* name;
    bool bridge;
    bool adapters;
    int status;
    const char* lines;
};

class ListBridgesTest : public testing::TestWithParam<ListingCase> {};

TEST_P(ListBridgesTest, ListsBridgesThenAdapters) {
    const ListingCase& c = GetParam();
    FakeBridge fake;
    if (c.bridge) {
        fake.AddBridge("FT4222 A");
    }
    auto beside = std::make_unique<AdapterListing>();
    if (c.adapters) {
        // The second description holds an ESC byte, which the listing prints escaped as \x1B.
        beside->adapters = {{"/dev/i2c-1", "bcm2835 (i2c@7e804000)"}, {"/dev/i2c-3", "i2c\x1b[2J"}};
    }
    // OneLink makes the FT4222 link the used one; the adapter link is appended after it, so -LB
    // reaches both through command.links in that order.
    RunLinks links = OneLink(std::make_unique<Ft4222Link>(fake));
    links.made.push_back(std::move(beside));
    CommandLine command;
    command.links = &links;
    RunRecord record;
    const Captured captured = Capture([&] { return HandleListBridges(command, *links.used, record); });
    EXPECT_EQ(captured.result, c.status);
    EXPECT_EQ(captured.out, std::string("\n- List bridges operation requested:\n\n") + c.lines);
    // Listing never opens a bridge, so OpenEx is never called and each bridge shows as closed.
    EXPECT_EQ(fake.Count(FakeCall::OpenEx), 0);
}

// With neither a bridge nor an adapter, the listing prints not-found and returns 1; with either
// one it returns 0.
INSTANTIATE_TEST_SUITE_P(
    Table, ListBridgesTest,
    testing::Values(
        ListingCase{"bridge_and_adapters", true, true, 0,
                    "Bridge 0: serial FT5XQ1A, location 0x2011, FT4222 A, closed, High-speed USB\n"
                    "I2C adapter /dev/i2c-1: bcm2835 (i2c@7e804000)\n"
                    "I2C adapter /dev/i2c-3: i2c\\x1B[2J\n"},
        ListingCase{"bridge_alone", true, false, 0,
                    "Bridge 0: serial FT5XQ1A, location 0x2011, FT4222 A, closed, High-speed USB\n"},
        ListingCase{"adapters_alone", false, true, 0,
                    "I2C adapter /dev/i2c-1: bcm2835 (i2c@7e804000)\n"
                    "I2C adapter /dev/i2c-3: i2c\\x1B[2J\n"},
        ListingCase{"nothing", false, false, 1,
                    "KORV47xx Configuration Tool State: KORV47xx Configuration Tool not found\n"}),
    [](const testing::TestParamInfo<ListingCase>& row) { return std::string(row.param.name); });

} // namespace
