/*
 * Tests the FT4222 link over the scripted bridge, from listing bridges to closing them.
 * FormatDeviceFlags names the two low flag bits. EnumerateBridges keeps only devices described
 * exactly as "FT4222" or "FT4222 A". OpenCommunication opens the lowest-index bridge, initialises
 * it at 400 kbit/s, resets it twice and then probes slave addresses. The tests check its printed
 * state lines, the run record it fills and where it stops on each failure. Because the fake
 * records every call in order in events, most tests read that record by index. The last group
 * checks that CloseCommunication releases handles and that OpenOrClose follows the command's
 * settings and empties the dump file.
 */
#include "link/ft4222_link.h"

#include "capture.h"
#include "dump_reader.h"
#include "fake_bridge.h"
#include "frontend/command_frame.h"
#include "handler_texts.h"
#include "param_name.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// The opening -TEST makes: the bridge's parameters shown.
BridgeOpening Verbose() {
    // With verbose set, the opening prints the Start USB line and the bridge's parameter block, as
    // the verbose test's expected output shows.
    BridgeOpening opening;
    opening.verbose = 1;
    return opening;
}

struct FlagsCase {
    uint32_t flags;
    const char* text;
};

class FormatDeviceFlagsTest : public testing::TestWithParam<FlagsCase> {};

// Only bit 0 (open) and bit 1 (high-speed) are read: 0xFFFFFFFC has both clear and reads like 0,
// while 0xFFFFFFFF reads like 3.
TEST_P(FormatDeviceFlagsTest, NamesBitZeroAndBitOne) {
    EXPECT_EQ(FormatDeviceFlags(GetParam().flags), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Table, FormatDeviceFlagsTest,
                         testing::Values(FlagsCase{0, "DEVICE_CLOSED, Full-speed USB"},
                                         FlagsCase{1, "DEVICE_OPEN, Full-speed USB"},
                                         FlagsCase{2, "DEVICE_CLOSED, High-speed USB"},
                                         FlagsCase{3, "DEVICE_OPEN, High-speed USB"},
                                         FlagsCase{0xFFFFFFFC, "DEVICE_CLOSED, Full-speed USB"},
                                         FlagsCase{0xFFFFFFFF, "DEVICE_OPEN, High-speed USB"}));

struct DescriptionCase {
    const char* description;
    bool kept;
};

class EnumerationMatchTest : public testing::TestWithParam<DescriptionCase> {};

// Each run lists a single bridge, so the list holds one entry when that description is kept and
// none otherwise.
TEST_P(EnumerationMatchTest, KeepsOnlyTheExactBridgeDescriptions) {
    FakeBridge fake;
    fake.AddBridge(GetParam().description);
    Ft4222Link link(fake);
    EnumerateBridges(link);
    EXPECT_EQ(link.bridgeList.size(), GetParam().kept ? 1u : 0u) << '"' << GetParam().description << '"';
}

// Matching is exact and case-sensitive: "FT4222 B", a trailing space, lower case and an empty
// description are all dropped.
INSTANTIATE_TEST_SUITE_P(Table, EnumerationMatchTest,
                         testing::Values(DescriptionCase{"FT4222", true}, DescriptionCase{"FT4222 A", true},
                                         DescriptionCase{"FT4222 B", false},
                                         DescriptionCase{"FT4222A", false},
                                         DescriptionCase{"ft4222 a", false},
                                         DescriptionCase{"FT4222 A ", false},
                                         DescriptionCase{"FT4222 AB", false}, DescriptionCase{"FT422", false},
                                         DescriptionCase{"FT4232H", false}, DescriptionCase{"", false}));

// Of four devices, the first's detail query fails and the third is not an FT4222 description. That
// leaves the second and fourth, kept in index order. All four are still queried.
TEST(EnumerationTest, ListsEveryBridgeInIndexOrderSkippingFailedQueries) {
    FakeBridge fake;
    fake.AddBridge("FT4222").detailFails = true;
    fake.AddBridge("FT4222 A").locId = 0x111;
    fake.AddBridge("USB Serial");
    fake.AddBridge("FT4222 A").locId = 0x333;
    // A 15-character serial number is expected back whole.
    fake.devices[1].serialNumber = "0123456789ABCDE";
    Ft4222Link link(fake);
    EnumerateBridges(link);
    ASSERT_EQ(link.bridgeList.size(), 2u);
    EXPECT_EQ(link.bridgeList[0].LocId, 0x111u);
    EXPECT_STREQ(link.bridgeList[0].SerialNumber, "0123456789ABCDE");
    EXPECT_EQ(link.bridgeList[1].LocId, 0x333u);
    EXPECT_EQ(fake.Count(FakeCall::GetDeviceInfoDetail), 4);

    // A second enumeration appends the same bridges again.
    EnumerateBridges(link);
    EXPECT_EQ(link.bridgeList.size(), 4u);
    EXPECT_EQ(link.bridgeList[2].LocId, 0x111u);
}

// A non-zero status from the list call means no device is queried and nothing is listed.
TEST(EnumerationTest, AFailedDeviceListReadsAsEmpty) {
    FakeBridge fake;
    fake.AddBridge("FT4222 A");
    fake.createListStatus = 3;
    Ft4222Link link(fake);
    EnumerateBridges(link);
    EXPECT_TRUE(link.bridgeList.empty());
    EXPECT_EQ(fake.Count(FakeCall::GetDeviceInfoDetail), 0);
}

// A library that reports billions of devices must not keep the run enumerating for hours.
TEST(EnumerationTest, WalksAtMost1024Devices) {
    FakeBridge fake;
    fake.AddBridge("FT4222 A");
    fake.listedCount = 0xFFFFFFFF;
    Ft4222Link link(fake);
    EnumerateBridges(link);
    ASSERT_EQ(link.bridgeList.size(), 1u);
    EXPECT_EQ(fake.Count(FakeCall::GetDeviceInfoDetail), 1024);
    EXPECT_EQ(fake.events.back().value, 1023u);
}

// The first bridge is described as plain "FT4222" and still wins over the later one. Model byte
// 0x10 reads as a TQ4700.
TEST(OpenCommunicationTest, OpensTheLowestIndexBridgeAt400kbpsAndResetsTwice) {
    FakeBridge fake;
    OpenChip open;
    RunRecord record;
    fake.AddBridge("FT4222").locId = 0x5011;
    fake.AddBridge("FT4222 A").locId = 0x6011;
    fake.AddChip(0x00, 0x10);
    auto c = Capture([&] { return OpenCommunication(fake, BridgeOpening{}, open, record, nullptr); });
    EXPECT_EQ(c.result, Result::Done);
    EXPECT_EQ(c.out, "\n"
                     "KORV47xx Configuration Tool State: Initialized \n"
                     "KORV47xx Configuration Tool State: Ready  \n"
                     "KORV47xx Configuration Tool State: TQ4700 device found at I2C slave address 0 \n");
    EXPECT_EQ(c.err, "");
    EXPECT_EQ(fake.ft4222Link.bridgeHandle, fake.openedHandle);

    // Events 0 to 2 are the list call and the two detail queries. Then come the open by LocId, the
    // init at 400 on the opened handle, the two resets, and the probe write at address 0.
    ASSERT_GE(fake.events.size(), 8u);
    EXPECT_EQ(fake.events[3].call, FakeCall::OpenEx);
    EXPECT_EQ(fake.events[3].value, 0x5011u);
    EXPECT_EQ(fake.events[4].call, FakeCall::Init);
    EXPECT_EQ(fake.events[4].value, 400u);
    EXPECT_EQ(fake.events[4].handle, fake.openedHandle);
    EXPECT_EQ(fake.events[5].call, FakeCall::Reset);
    EXPECT_EQ(fake.events[6].call, FakeCall::Reset);
    EXPECT_EQ(fake.events[7].call, FakeCall::Write);
}

TEST(OpenCommunicationTest, VerboseShowsTheFirstBridgeParameters) {
    FakeBridge fake;
    OpenChip open;
    RunRecord record;
    FakeDevice& device = fake.AddBridge("FT4222 A");
    device.flags = 2;
    device.type = 0x0A;
    device.id = 0x0403601C;
    device.locId = 0x2011;
    device.serialNumber = "FT5XQ1A";
    // The handle shown in the parameter block is the one the detail query reports, not the handle
    // the open returns.
    device.handle = reinterpret_cast<FtHandle>(0xBEEF);
    fake.AddChip(0x5A, 0x40);
    auto c = Capture([&] { return OpenCommunication(fake, Verbose(), open, record, nullptr); });
    EXPECT_EQ(c.result, Result::Done);
    // What the per-run log tells of this run.
    EXPECT_EQ(record.bridgeSerial, "FT5XQ1A");
    // Model byte 0x40 reads as a TQ4703, and a successful opening leaves the outcome Unset.
    EXPECT_EQ(record.chipModel, ChipModel::TQ4703);
    EXPECT_EQ(record.slaveAddress, 0x5A);
    EXPECT_EQ(record.outcome, RunOutcome::Unset);
    // The probes below 0x5A find no device; each prints its write error.
    std::string probes;
    // Addresses 0 to 0x59 fail their probe, so 90 error lines come before the found line.
    for (int i = 0; i < 0x5A; ++i) {
        probes += "KORV47xx Configuration Tool write error\n";
    }
    // A non-zero address is printed as lower-case hex with 0x (0x5a), while address zero prints as
    // plain 0.
    EXPECT_EQ(c.out,
              "\n"
              "KORV47xx Configuration Tool State: Start USB \n"
              "\n"
              "KORV47xx Configuration Tool Communication Parameters:\n"
              "  Flags= 0x2, (DEVICE_CLOSED, High-speed USB)\n"
              "  Type= 0xa\n"
              "  ID= 0x403601c\n"
              "  LocId= 0x2011\n"
              "  SerialNumber= FT5XQ1A\n"
              "  Description= FT4222 A\n"
              "  ftHandle= 0xbeef\n"
              "\n"
              "KORV47xx Configuration Tool State: Initialized \n"
              "KORV47xx Configuration Tool State: Ready  \n" +
                  probes +
                  "KORV47xx Configuration Tool State: TQ4703 device found at I2C slave address 0x5a \n");
}

// The serial number and the description are the bridge's text: shown, never obeyed by the terminal.
TEST(OpenCommunicationTest, TheBridgeTextsAreShownWithTheirControlsEscaped) {
    // snprintf is bounded by each field's size. The literal is split so that the 8 after \x9b is
    // not read as part of that hex escape.
    DeviceInfoRecord record{};
    std::snprintf(record.SerialNumber, sizeof record.SerialNumber, "\x1b[2J\x1b[H");
    std::snprintf(record.Description, sizeof record.Description,
                  "FT4222\xc2\x9b"
                  "8m A\a");
    LinkFound found;
    found.start = "USB";
    found.parameters = BridgeParameters(record);
    Captured c = Capture([&] {
        PrintLinkParameters(found);
        return 0;
    });
    // Each control byte is shown as \x with two upper-case hex digits, and printable text is kept
    // as it is.
    EXPECT_NE(c.out.find("  SerialNumber= \\x1B[2J\\x1B[H\n  Description= FT4222\\xC2\\x9B8m A\\x07\n"),
              std::string::npos)
        << c.out;
}

// bridge says whether a bridge is listed. open and init are the statuses the fake returns, and
// resets are the reset call numbers that fail.
struct OpenFailure {
    const char* name;
    bool bridge;
    FtStatus open;
    FtStatus init;
    std::set<int> resets;
    const char* output;
    RunOutcome outcome; // as the per-run log tells it
};

class OpenFailureTest : public testing::TestWithParam<OpenFailure> {};

// Whatever the failing step, no probe is written and no close is made here. The serial is recorded
// whenever a bridge was found, and no chip model is recorded.
TEST_P(OpenFailureTest, StopsAtTheFailingStepWithItsStateLine) {
    const OpenFailure& f = GetParam();
    FakeBridge fake;
    OpenChip open;
    RunRecord record;
    if (f.bridge) {
        fake.AddBridge("FT4222 A");
    }
    fake.AddChip(0x00);
    fake.openStatus = f.open;
    fake.initStatus = f.init;
    fake.failingResets = f.resets;
    auto c = Capture([&] { return OpenCommunication(fake, BridgeOpening{}, open, record, nullptr); });
    EXPECT_EQ(c.result, Result::Failed);
    EXPECT_EQ(c.out, f.output);
    EXPECT_EQ(record.outcome, f.outcome);
    EXPECT_EQ(record.bridgeSerial, f.bridge ? "FT5XQ1A" : "");
    EXPECT_EQ(record.chipModel, ChipModel::None);
    EXPECT_EQ(fake.Count(FakeCall::Write), 0);
    EXPECT_EQ(fake.Count(FakeCall::Close), 0);
}

// No bridge prints only the not-found line. A failed open prints Connection failed, and the
// Initialized line comes before both the init failure and the reset failure. Only a failure of the
// second reset stops the opening.
INSTANTIATE_TEST_SUITE_P(
    Table, OpenFailureTest,
    testing::Values(OpenFailure{"NoBridge",
                                false,
                                0,
                                0,
                                {},
                                "KORV47xx Configuration Tool State: KORV47xx Configuration Tool not found\n",
                                RunOutcome::NoBridge},
                    OpenFailure{"Open",
                                true,
                                2,
                                0,
                                {},
                                "\nKORV47xx Configuration Tool State:  Connection failed\n",
                                RunOutcome::Error},
                    OpenFailure{"Init",
                                true,
                                0,
                                2,
                                {},
                                "\nKORV47xx Configuration Tool State: Initialized \n"
                                "KORV47xx Configuration Tool State: Initialization failed\n",
                                RunOutcome::Error},
                    OpenFailure{"SecondReset",
                                true,
                                0,
                                0,
                                {2},
                                "\nKORV47xx Configuration Tool State: Initialized \n"
                                "KORV47xx Configuration Tool State: Reset failed\n",
                                RunOutcome::Error}),
    ParamName());

// A library may write into the handle of an open that failed: that is no handle to close.
TEST(OpenCommunicationTest, AFailedOpenLeavesNoHandleBehind) {
    FakeBridge fake;
    OpenChip open;
    RunRecord record;
    fake.AddBridge("FT4222 A");
    fake.AddChip(0x00);
    fake.openStatus = 2;
    // The fake writes 0xDEAD into the handle of the failed open. The link must keep a null handle,
    // and OpenOrClose then uninitialises and closes with null.
    fake.handleOnFailedOpen = reinterpret_cast<FtHandle>(0xDEAD);
    auto c = Capture([&] { return OpenOrClose(CommandLine{}, fake, open, record); });
    EXPECT_EQ(c.result, Result::Failed);
    EXPECT_EQ(fake.ft4222Link.bridgeHandle, nullptr);
    ASSERT_EQ(fake.events.back().call, FakeCall::Close);
    EXPECT_EQ(fake.events.back().handle, nullptr);
    EXPECT_EQ(fake.events[fake.events.size() - 2].handle, nullptr); // FT4222_UnInitialize
}

TEST(OpenCommunicationTest, OnlyTheSecondResetCounts) {
    FakeBridge fake;
    OpenChip open;
    RunRecord record;
    fake.AddBridge("FT4222 A");
    fake.AddChip(0x00);
    // A failure of the first reset is not checked: the opening still succeeds.
    fake.failingResets = {1};
    auto c = Capture([&] { return OpenCommunication(fake, BridgeOpening{}, open, record, nullptr); });
    EXPECT_EQ(c.result, Result::Done);
}

// An opened bridge with no chip answering fails as NoChip, but the bridge's serial is still
// recorded.
TEST(OpenCommunicationTest, ABridgeWithoutAChipIsRecordedAsNoChip) {
    FakeBridge fake;
    OpenChip open;
    RunRecord record;
    fake.AddBridge("FT4222 A");
    auto c = Capture([&] { return OpenCommunication(fake, BridgeOpening{}, open, record, nullptr); });
    EXPECT_EQ(c.result, Result::Failed);
    EXPECT_EQ(record.outcome, RunOutcome::NoChip);
    EXPECT_EQ(record.bridgeSerial, "FT5XQ1A");
    EXPECT_EQ(record.chipModel, ChipModel::None);
}

// With no bridge listed, the only calls are the list call, UnInitialize and Close. Both of the
// last two get a null handle, and CloseCommunication still prints the goodbye and returns 1.
TEST(CloseCommunicationTest, PrintsTheGoodbyeAndReleasesEvenANullHandle) {
    FakeBridge fake;
    OpenChip open;
    RunRecord record;
    Captured c = Capture([&] {
        OpenCommunication(fake, BridgeOpening{}, open, record, nullptr);
        return CloseCommunication(*open.link);
    });
    EXPECT_EQ(c.result, 1);
    EXPECT_EQ(c.out,
              std::string("KORV47xx Configuration Tool State: KORV47xx Configuration Tool not found\n") +
                  closingLines);
    std::vector<FakeCall> calls = fake.Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1], FakeCall::UnInitialize);
    EXPECT_EQ(calls[2], FakeCall::Close);
    EXPECT_EQ(fake.events[1].handle, nullptr);
    EXPECT_EQ(fake.events[2].handle, nullptr);
}

// A handle once closed is never passed again: a reopen whose open fails hands the I2C master init a
// null handle, not the closed one.
TEST(CloseCommunicationTest, ForgetsTheClosedHandle) {
    // The close receives the opened handle, after which the link holds null, so a later call
    // cannot pass the closed handle.
    FakeBridge fake;
    OpenChip open;
    RunRecord record;
    fake.UseStandardBoard();
    Captured c = Capture([&] {
        OpenCommunication(fake, BridgeOpening{}, open, record, nullptr);
        return CloseCommunication(*open.link);
    });
    EXPECT_EQ(c.result, 1);
    EXPECT_EQ(fake.events.back().call, FakeCall::Close);
    EXPECT_EQ(fake.events.back().handle, fake.openedHandle);
    EXPECT_EQ(fake.ft4222Link.bridgeHandle, nullptr);
}

} // namespace

namespace {

// The environment is read once, before the command runs: the bridge a handler opens is the one its
// command's settings name.
TEST(CommandOpeningTest, TheCommandsSettingsChooseTheBridge) {
    // Both bridges are described as "FT4222 A", and only the serial number set as bridgeChoice
    // tells them apart. Exactly one open is made, with the second bridge's LocId 0x6011.
    FakeBridge fake;
    fake.AddBridge("FT4222 A").locId = 0x5011;
    FakeDevice& second = fake.AddBridge("FT4222 A");
    second.locId = 0x6011;
    second.serialNumber = "FT5XQ2B";
    fake.AddChip(0x00, 0x10);
    CommandLine command;
    command.settings.bridgeChoice = "FT5XQ2B";
    OpenChip open;
    RunRecord record;
    auto c = Capture([&] { return OpenOrClose(command, fake, open, record); });
    EXPECT_EQ(c.result, Result::Done);
    EXPECT_EQ(record.bridgeSerial, "FT5XQ2B");
    ASSERT_EQ(fake.Count(FakeCall::OpenEx), 1);
    for (const FakeEvent& e : fake.events) {
        if (e.call == FakeCall::OpenEx) {
            EXPECT_EQ(e.value, 0x6011u);
        }
    }
}

// The dump file holds the bytes a read of this run showed, or none: the chip search empties it, an
// opening that never reached the chip leaves it alone.
TEST(CommandOpeningTest, TheChipSearchEmptiesTheDumpFile) {
    // Each pass uses a fresh fake and rewrites the earlier dump. Without a bridge the file keeps
    // its text; with the standard board the chip search leaves it empty.
    const std::string earlier = "[Registers]\n0x40=0x01\n";
    for (const bool withBridge : {false, true}) {
        FakeBridge fake;
        if (withBridge) {
            fake.UseStandardBoard();
        }
        WriteDumpFile(earlier);
        OpenChip open;
        RunRecord record;
        Capture([&] { return OpenOrClose(CommandLine{}, fake, open, record); });
        EXPECT_EQ(ReadDumpFile(), withBridge ? "" : earlier) << withBridge;
    }
}

} // namespace
