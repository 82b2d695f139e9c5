// -HWCRC and -CRC against the scripted bridge: the command sent, the value shown, and status 1 always.
#include "cfg/cfg_file.h"
#include "cfg_test_support.h"
#include "fake_bridge.h"
#include "frontend/handlers.h"
#include "handler_texts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using cfgtest::Capture;
using cfgtest::Outcome;

// Each test starts from one bridge and a chip at slave 0 whose model byte 0x30 makes it a TQ4702,
// matching the opened lines of handler_texts.h.
class HardwareCrcTest : public testing::Test {
  protected:
    void SetUp() override {
        fake.AddBridge("FT4222 A");
        FakeChip& chip = fake.AddChip(0x00, 0x30);
        // The chip's CRC result: 0x20 and 0x21 read back as 0x5082. Marking them read-only keeps
        // that value whatever the handler writes there.
        chip.memory[0x20] = 0x50;
        chip.memory[0x21] = 0x82;
        chip.readOnly = {0x20, 0x21};
    }

    // The command keeps only a pointer into cfgName, so that member must stay unchanged for as
    // long as the command is used.
    void UseFile(const std::vector<uint8_t>& values) {
        cfgName = folder.Name("MyFile.cfg");
        cfgtest::WriteFile(folder.path() / "MyFile.cfg", cfgtest::CfgText(values, "TQ4702"));
        command.cfgFileName = cfgName.c_str();
    }

    FakeBridge fake;
    CommandLine command;
    RunRecord record;
    cfgtest::TempFolder folder;
    std::string cfgName;
};

// Transaction 4 comes right after the four of detection. Its last byte is the stop address with
// bit 7 set, 0x7F | 0x80 = 0xFF.
TEST_F(HardwareCrcTest, HardwareCrcShowsTheChipsValueWithoutEchoAndEndsWithZero) {
    command.first = 0x40;
    command.last = 0x7F;
    Outcome o = Capture([&] { return HandleHardwareCrc(command, fake, record); });
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.out, std::string("\n- Hardware CRC operation requested:\n\n") + openedLines +
                         " Hardware CRC value is 0x5082 \n" + closingLines);
    std::vector<I2cTransaction> t = fake.Transactions();
    ASSERT_GE(t.size(), 5u);
    EXPECT_EQ(t[4].bytes, (Bytes{0x1E, 0x40, 0x1F, 0xFF}));
}

// The third write is made to fail. The handler then prints the error line, shows 0000 as the value
// and returns 1.
TEST_F(HardwareCrcTest, AHardwareCrcThatCannotStartShowsZeroAndFails) {
    command.first = 0x40;
    command.last = 0x74;
    fake.failingWrites = {3};
    Outcome o = Capture([&] { return HandleHardwareCrc(command, fake, record); });
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.out, std::string("\n- Hardware CRC operation requested:\n\n") + openedLines +
                         "CRC operation error\n Hardware CRC value is 0000 \n" + closingLines);
}

// A failingWrite of 0 leaves every write succeeding. verdict is the text expected just before the
// closing lines, and status is the handler's expected result.
struct CheckCase {
    const char* name;
    uint8_t start;
    uint8_t stop;
    bool changeValue; // the file holds 0x01 at 0x60 where the chip holds 0x00
    int failingWrite;
    const char* verdict;
    int status;
};

class CheckCrcTest : public HardwareCrcTest, public testing::WithParamInterface<CheckCase> {};

// The chip answers 0x5082, the CRC of the default image over 0x40 .. 0x74.
TEST_P(CheckCrcTest, ComparesBothSidesOverTheRangeAndSucceedsOnlyWhenEqual) {
    const CheckCase& c = GetParam();
    std::vector<uint8_t> values = cfgtest::DefaultImage();
    if (c.changeValue) {
        // The default image starts at address 0x40, so index 0x20 is address 0x60.
        values[0x60 - 0x40] = 0x01;
    }
    UseFile(values);
    command.first = c.start;
    command.last = c.stop;
    if (c.failingWrite != 0) {
        fake.failingWrites = {c.failingWrite};
    }
    Outcome o = Capture([&] { return HandleCheckCrc(command, fake, record); });
    EXPECT_EQ(o.result, c.status);
    const std::string expected =
        std::string("\n- Check CRC operation requested:\n\n") + openedLines + c.verdict + closingLines;
    // Only the output's tail is compared. The assertion keeps substr from being given a position
    // past the end of the string.
    ASSERT_GE(o.out.size(), expected.size());
    EXPECT_EQ(o.out.substr(o.out.size() - expected.size()), expected);
    // Every row, the failing one included, expects transaction 4 to carry the CRC command; for
    // example, stop 0x74 is sent as 0xF4.
    EXPECT_EQ(fake.Transactions()[4].bytes,
              (Bytes{0x1E, c.start, 0x1F, static_cast<uint8_t>(c.stop | 0x80)}));
}

// An equal file passes with status 0. One changed byte makes the software CRC 0x8574, so the check
// fails. A failed start leaves the hardware side at 0000, so even an equal file fails.
INSTANTIATE_TEST_SUITE_P(
    Table, CheckCrcTest,
    testing::Values(CheckCase{"Equal", 0x40, 0x74, false, 0,
                              "\n CRC verification OK \n CRC value is 0x5082 \n", 0},
                    CheckCase{"Different", 0x40, 0x74, true, 0,
                              "\n Hardware and Software CRC doesn't match ! \n"
                              "Software CRC value is 0x8574 \nHardware CRC value is 0x5082 \n",
                              1},
                    CheckCase{"CommandNotSent", 0x40, 0x74, false, 3,
                              "CRC operation error\n\n Hardware and Software CRC doesn't match ! \n"
                              "Software CRC value is 0x5082 \nHardware CRC value is 0000 \n",
                              1}),
    [](const testing::TestParamInfo<CheckCase>& p) { return p.param.name; });

} // namespace
