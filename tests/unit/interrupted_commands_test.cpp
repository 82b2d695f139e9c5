// Interrupted chip commands against the scripted bridge: a write sequence under way completes, the
// command stops before its next transaction with the red line and the bridge closed, and the run's
// status is the interruption's.
#include "cfg_test_support.h"
#include "device/transactions.h"
#include "dump_reader.h"
#include "fake_bridge.h"
#include "frontend/handlers.h"
#include "handler_texts.h"
#include "param_name.h"
#include "platform/interruptions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <csignal>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

const char* const written =
    "Interrupted: every byte of the write sequence was written; the command stopped before its next step\n";
const char* const nothingWritten =
    "Interrupted: no EEPROM byte was written; the command stopped before its next step\n";

#ifdef _WIN32
constexpr int interruptedStatus = 1;
#else
constexpr int interruptedStatus = 130; // SIGINT
#endif

struct InterruptCase {
    const char* name;
    int (*handler)(const CommandLine&, I2cLink&, RunRecord&);
    int interruptAt;     // the transaction during which Ctrl-C comes; detection makes the first four
    size_t transactions; // all the run makes
    Bytes last;          // the bytes of its last transaction
    const char* line;    // the red line
    const char* absent;  // a text the stopped command must not print
};

const InterruptCase interruptCases[] = {
    // 53 keyed writes, then the CRC machine: the sequence completes, the verification is skipped.
    {"ConfigFullDuringItsWrites", HandleConfigFull, 7, 4 + 53, {0x1B, 0xC6, 0x74, 0x00}, written, "CRC"},
    {"ConfigFullDuringDetection", HandleConfigFull, 2, 2, {}, nothingWritten, "device found"},
    {"ConfigSingleBeforeItsReadBack", HandleConfigSingle, 5, 5, {0x1B, 0xC6, 0x50, 0xAA}, written, "READ"},
    // The pairs of -CM are one sequence.
    {"ConfigMultipleDuringItsFirstPair",
     HandleConfigMultiple,
     5,
     4 + 3,
     {0x1B, 0xC6, 0x51, 0x33},
     written,
     "completed"},
    // The 14th transaction reads the dump's fifth byte, 0x44.
    {"DumpInItsMiddle", HandleDumpFull, 14, 14, {0x44 ^ 0x4A}, nothingWritten, "Dump operation"},
    {"HardwareCrcAtItsStart", HandleHardwareCrc, 5, 5, {0x1E, 0x40, 0x1F, 0xF4}, nothingWritten, "CRC value"},
    // No detection. During the test mode entry: no image byte follows it.
    {"DefaultConfigDuringItsTestModeEntry",
     HandleDefaultConfig,
     1,
     1,
     {0x1B, 0x93, 0x31, 0xC6, 0x24, 0x01},
     nothingWritten,
     "WRITE:"},
    // During the image: test mode entry, then the 64 image bytes; test mode exit is not sent.
    {"DefaultConfigDuringItsImage",
     HandleDefaultConfig,
     3,
     1 + 64,
     {0x1B, 0xC6, 0x7F, 0x6B},
     written,
     "Configure default completed"},
    {"SoftResetDuringItsPattern", HandleSoftReset, 5, 5, {0x1B, 0xD6, 0x1A, 0xAB}, written, "completed"},
    // Verifying reads the file's range: it stops between two reads and compares nothing.
    {"VerifyFullDuringItsReads", HandleVerifyFull, 14, 14, {0x44 ^ 0x4A}, nothingWritten, "differing"},
};

class InterruptedCommandTest : public testing::TestWithParam<InterruptCase> {
  protected:
    void SetUp() override {
        fake.AddBridge("FT4222 A");
        FakeChip& chip = fake.AddChip(0x00, 0x30);
        for (unsigned a = 0x40; a < 0x75; ++a) {
            chip.memory[a] = static_cast<uint8_t>(a ^ 0x4A);
        }
        fake.AddChip(0x1B, 0x30); // -DBG_FDC's fixed address
        cfgName = folder.Name("MyFile.cfg");
        cfgtest::WriteFile(folder.path() / "MyFile.cfg", cfgtest::CfgText(cfgtest::DefaultImage(), "TQ4702"));
        command.cfgFileName = cfgName.c_str();
        command.address = 0x50;
        command.data = 0xAA;
        const Bytes pairs = {0x50, 0x11, 0x10, 0x22, 0x51, 0x33};
        std::copy(pairs.begin(), pairs.end(), command.listValues);
        command.listCount = static_cast<uint8_t>(pairs.size());
        command.first = 0x40;
        command.last = 0x74;
    }

    cfgtest::TempFolder folder;
    std::string cfgName;
    FakeBridge fake;
    CommandLine command;
    RunRecord record;
};

TEST_P(InterruptedCommandTest, CompletesTheSequenceUnderWayThenStopsAndSaysSo) {
    const InterruptCase& c = GetParam();
    fake.interruptAtTransaction = c.interruptAt;
    cfgtest::Outcome o = cfgtest::Capture([&] { return c.handler(command, fake, record); });
    EXPECT_EQ(o.result, interruptedStatus);
    const std::vector<I2cTransaction> t = fake.Transactions();
    ASSERT_EQ(t.size(), c.transactions);
    if (!c.last.empty()) {
        EXPECT_EQ(t.back().bytes, c.last);
    }
    const std::string tail = std::string(c.line) + closingLines;
    ASSERT_GE(o.out.size(), tail.size()) << o.out;
    EXPECT_EQ(o.out.substr(o.out.size() - tail.size()), tail) << o.out;
    EXPECT_EQ(o.out.find(c.absent), std::string::npos) << o.out;
    // The bridge is closed once, at the end.
    const std::vector<FakeCall> calls = fake.Calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], FakeCall::UnInitialize);
    EXPECT_EQ(calls.back(), FakeCall::Close);
    EXPECT_EQ(fake.Count(FakeCall::Close), 1);
}

INSTANTIATE_TEST_SUITE_P(Table, InterruptedCommandTest, testing::ValuesIn(interruptCases), ParamName());

TEST_F(InterruptedCommandTest, SaveStoppedWhileReadingLeavesNoFile) {
    const std::string saved = folder.Name("saved.cfg");
    command.cfgFileName = saved.c_str();
    fake.interruptAtTransaction = 14;
    cfgtest::Outcome o = cfgtest::Capture([&] { return HandleSaveFull(command, fake, record); });
    EXPECT_EQ(o.result, interruptedStatus);
    EXPECT_NE(o.out.find(nothingWritten), std::string::npos) << o.out;
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        names.push_back(entry.path().filename().string());
    }
    // Only the CFG file laid down: no saved file, no temporary one.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"MyFile.cfg"}));
}

TEST_F(InterruptedCommandTest, DumpKeepsTheLineOfEveryByteRead) {
    fake.interruptAtTransaction = 14;
    cfgtest::Capture([&] { return HandleDumpFull(command, fake, record); });
    EXPECT_EQ(ReadDumpFile(), "[Registers]\n0x40=0x0a\n0x41=0x0b\n0x42=0x08\n0x43=0x09\n0x44=0x0e\n");
}

TEST_F(InterruptedCommandTest, AtTheModelQuestionStopsWithNothingWrittenWhateverTheAnswer) {
    cfgtest::WriteFile(folder.path() / "MyFile.cfg", cfgtest::CfgText(cfgtest::DefaultImage(), "TQ4700"));
    fake.interruptAtTransaction = 4; // identification's read, just before the question
    cfgtest::Outcome o = cfgtest::Capture([&] { return HandleConfigFull(command, fake, record); }, "1\n");
    EXPECT_EQ(o.result, interruptedStatus);
    EXPECT_EQ(fake.Transactions().size(), 4u);
    const std::string tail =
        std::string("CFG file and device target are not consistent\n") + nothingWritten + closingLines;
    ASSERT_GE(o.out.size(), tail.size()) << o.out;
    EXPECT_EQ(o.out.substr(o.out.size() - tail.size()), tail);
}

#ifndef _WIN32
// The signals are noted, not obeyed; one the process was started with ignored stays ignored (nohup).
TEST(InterruptSignals, AreNotedWithTheirStatusAndIgnoredOnesStayIgnored) {
    std::signal(SIGHUP, SIG_IGN);
    platform::CatchInterruptions();
    std::raise(SIGHUP);
    EXPECT_FALSE(platform::InterruptRequested());
    std::raise(SIGTERM);
    EXPECT_TRUE(platform::InterruptRequested());
    EXPECT_EQ(platform::InterruptedStatus(), 143);
    std::raise(SIGINT);
    EXPECT_EQ(platform::InterruptedStatus(), 130);
    platform::NoteInterruption(0);
    EXPECT_FALSE(platform::InterruptRequested());
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        std::signal(signal, SIG_DFL);
    }
}
#endif

} // namespace
