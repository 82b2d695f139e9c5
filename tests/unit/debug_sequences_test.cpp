// -DBG_FDC, -SR and -BDM against the scripted bridge: the fixed byte sequences, the bridge's own
// opening of the default configuration, and the statuses.
#include "capture.h"
#include "fake_bridge.h"
#include "frontend/handlers.h"
#include "handler_texts.h"
#include "param_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// ---- -SR and -BDM: one raw transaction to the chip found, the bridge left open

struct PatternCase {
    const char* name;
    int (*handler)(const CommandLine&, I2cLink&, RunRecord&);
    const char* request;
    Bytes pattern;
    const char* done;
    const char* error;
};

class PatternTest : public testing::TestWithParam<PatternCase> {
  protected:
    void SetUp() override {
        fake.AddBridge("FT4222 A");
        fake.AddChip(0x00, 0x30);
    }
    FakeBridge fake;
    CommandLine command;
    RunRecord record;
};

TEST_P(PatternTest, SendsExactlyThePatternToTheChipFoundWithoutEchoOrClosing) {
    const PatternCase& c = GetParam();
    Captured o = Capture([&] { return c.handler(command, fake, record); });
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.out, std::string(c.request) + openedLines + c.done);
    std::vector<I2cTransaction> t = fake.Transactions();
    ASSERT_EQ(t.size(), 5u); // detection's four, then the pattern
    EXPECT_EQ(t[4].bytes, c.pattern);
    EXPECT_EQ(t[4].slave, 0x00);
    EXPECT_EQ(fake.Count(FakeCall::Close), 0);
}

TEST_P(PatternTest, AFailedWriteFailsWithoutClosing) {
    const PatternCase& c = GetParam();
    fake.failingWrites = {3};
    Captured o = Capture([&] { return c.handler(command, fake, record); });
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.out, std::string(c.request) + openedLines + "I2C write error\n" + c.error);
    EXPECT_EQ(fake.Count(FakeCall::Close), 0);
}

TEST_P(PatternTest, WithoutAChipNothingIsSentAndTheLinkIsClosed) {
    const PatternCase& c = GetParam();
    fake.chips.clear();
    Captured o = Capture([&] { return c.handler(command, fake, record); });
    EXPECT_EQ(o.result, 1);
    const std::string tail =
        std::string("KORV47xx Configuration Tool State: Couldn't discover TQ4700 device slave address\n") +
        closingLines;
    EXPECT_EQ(o.out.substr(o.out.size() - tail.size()), tail);
    for (const I2cTransaction& x : fake.Transactions()) {
        EXPECT_EQ(x.bytes.size(), x.read ? 0u : 1u); // only the probes
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PatternTest,
    testing::Values(PatternCase{"SoftReset",
                                HandleSoftReset,
                                "\n- Send the soft reset pattern operation requested:\n\n",
                                {0x1B, 0xD6, 0x1A, 0xAB},
                                "Soft Reset mode operation completed successfully\n",
                                "Soft Reset mode operation error\n"},
                    PatternCase{
                        "Backdoor",
                        HandleBackdoor,
                        "\n- Send the backdoor pattern for the external MPPT operation requested:\n\n",
                        {0x31, 0xC6, 0x24, 0x01, 0x1B, 0x93, 0x25, 0x7B, 0x27, 0xF5},
                        "Backdoor mode operation completed successfully\n",
                        "Backdoor mode operation error\n"}),
    ParamName());

// ---- -DBG_FDC: test mode, the default image, a fresh bridge, out of test mode

const Bytes testModeEntry{0x1B, 0x93, 0x31, 0xC6, 0x24, 0x01};
const Bytes testModeExit{0x1B, 0x93, 0x31, 0xC6, 0x24, 0x00};

const char* const fdcRequest = "\n- Set the Default configuration to blank device operation requested:\n\n";
const char* const fdcOpened = "\n"
                              "KORV47xx Configuration Tool State: Start USB \n"
                              "\n"
                              "KORV47xx Configuration Tool Communication Parameters:\n"
                              "  Flags= 0x2, (DEVICE_CLOSED, High-speed USB)\n"
                              "  Type= 0xa\n"
                              "  ID= 0x403601c\n"
                              "  LocId= 0x2011\n"
                              "  SerialNumber= FT5XQ1A\n"
                              "  Description= FT4222 A\n"
                              "  ftHandle= 0x0\n"
                              "KORV47xx Configuration Tool State: Initialized \n";

// A blank chip at the fixed address 0x1B: no signature, so nothing could find it.
class DefaultConfigTest : public testing::Test {
  protected:
    void SetUp() override {
        fake.AddBridge("FT4222 A");
        fake.chips[0x1B];
    }
    FakeBridge fake;
    CommandLine command;
    RunRecord record;
};

TEST_F(DefaultConfigTest, WritesTheImageInTestModeAndLeavesTestModeOverAFreshBridge) {
    Captured o = Capture([&] { return HandleDefaultConfig(command, fake, record); });
    EXPECT_EQ(o.result, 0);
    std::vector<I2cTransaction> t = fake.Transactions();
    ASSERT_EQ(t.size(), 66u);
    EXPECT_EQ(t[0].bytes, testModeEntry);
    EXPECT_EQ(t[1].bytes, (Bytes{0x1B, 0xC6, 0x40, 0x06}));
    EXPECT_EQ(t[54].bytes, (Bytes{0x1B, 0xC6, 0x75, 0xB4}));
    EXPECT_EQ(t[64].bytes, (Bytes{0x1B, 0xC6, 0x7F, 0x6B}));
    EXPECT_EQ(t[65].bytes, testModeExit);
    for (const I2cTransaction& x : t) {
        EXPECT_EQ(x.slave, 0x1B);
        EXPECT_FALSE(x.read);
    }
    EXPECT_EQ(fake.chips[0x1B].memory[0x79], 0x3E);

    // Opened twice at 200 kbit/s, closed once in the middle, left open at the end.
    std::vector<FakeCall> bridgeCalls;
    for (const FakeEvent& e : fake.events) {
        if (e.call == FakeCall::Init) {
            EXPECT_EQ(e.value, 200u);
        }
        if (e.call != FakeCall::Write && e.call != FakeCall::Pause &&
            e.call != FakeCall::GetDeviceInfoDetail) {
            bridgeCalls.push_back(e.call);
        }
    }
    using enum FakeCall;
    EXPECT_EQ(bridgeCalls,
              (std::vector<FakeCall>{CreateDeviceInfoList, OpenEx, Init, Reset, Reset, UnInitialize, Close,
                                     CreateDeviceInfoList, OpenEx, Init, Reset, Reset}));

    std::string writes;
    const uint8_t image[] = {0x06, 0x06, 0x02, 0x05, 0x01, 0x04, 0x00, 0x2A, 0x29, 0x1E, 0x1E, 0x1D, 0x25,
                             0x21, 0xCF, 0x7E, 0x15, 0x01, 0x06, 0x65, 0x99, 0x3A, 0x00, 0x67, 0x58};
    for (unsigned a = 0x40; a < 0x80; ++a) {
        uint8_t value = a < 0x59 ? image[a - 0x40] : 0x00;
        const uint8_t tail[] = {0xB4, 0x88, 0x51, 0xAA, 0x3E, 0x32, 0x58, 0x01, 0xFB, 0xFC, 0x6B};
        if (a >= 0x75) {
            value = tail[a - 0x75];
        }
        char line[40];
        std::snprintf(line, sizeof line, "WRITE: 0x%02x | Address %#x \n", value, a);
        writes += line;
    }
    EXPECT_EQ(o.out, std::string(fdcRequest) + fdcOpened +
                         "Test Mode Entry operation completed successfully\n" + writes +
                         "Configure default completed successfully\n" + closingLines + fdcRequest +
                         fdcOpened + "Test Mode Exit operation completed successfully\n");
}

TEST_F(DefaultConfigTest, WithoutABridgeItFails) {
    fake.devices.clear();
    Captured o = Capture([&] { return HandleDefaultConfig(command, fake, record); });
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.out, std::string(fdcRequest) +
                         "KORV47xx Configuration Tool State: KORV47xx Configuration Tool not found\n");
}

TEST_F(DefaultConfigTest, AnI2cMasterThatCannotBeSetUpFails) {
    fake.initStatus = 1;
    Captured o = Capture([&] { return HandleDefaultConfig(command, fake, record); });
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.out, std::string(fdcRequest) + fdcOpened +
                         "KORV47xx Configuration Tool State: Initialization failed\n");
    EXPECT_TRUE(fake.Transactions().empty());
}

// Its opens are not looked at: when they fail, the calls after them get a null handle, never what a
// failed open wrote.
TEST_F(DefaultConfigTest, AFailedOpenHandsOnNoHandle) {
    fake.openStatus = 2;
    fake.handleOnFailedOpen = reinterpret_cast<FtHandle>(0xDEAD);
    Capture([&] { return HandleDefaultConfig(command, fake, record); });
    ASSERT_EQ(fake.Count(FakeCall::OpenEx), 2);
    ASSERT_EQ(fake.Count(FakeCall::Init), 2);
    EXPECT_EQ(std::count_if(fake.events.begin(), fake.events.end(),
                            [](const FakeEvent& e) { return e.handle != nullptr; }),
              0);
}

struct FdcFailure {
    const char* name;
    int failingWrite;
    size_t transactions;
    const char* lastLines;
};

class DefaultConfigFailureTest : public DefaultConfigTest, public testing::WithParamInterface<FdcFailure> {};

TEST_P(DefaultConfigFailureTest, AFailedStepEndsTheRunThere) {
    const FdcFailure& f = GetParam();
    fake.failingWrites = {f.failingWrite};
    Captured o = Capture([&] { return HandleDefaultConfig(command, fake, record); });
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(fake.Transactions().size(), f.transactions);
    const std::string tail = f.lastLines;
    EXPECT_EQ(o.out.substr(o.out.size() - tail.size()), tail);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DefaultConfigFailureTest,
    testing::Values(FdcFailure{"TestModeEntry", 1, 1,
                               "Initialized \nI2C write error\nTest Mode Entry operation error\n"},
                    FdcFailure{"ImageByte", 5, 5,
                               "WRITE: 0x02 | Address 0x42 \nI2C write error\n"
                               "Configure default operation error\n"},
                    FdcFailure{"TestModeExit", 66, 66,
                               "Initialized \nI2C write error\nTest Mode Exit operation error\n"}),
    ParamName());

} // namespace
