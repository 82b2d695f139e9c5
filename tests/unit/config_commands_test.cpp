// The configuration write commands against the scripted bridge: the exact transactions, the texts and
// the statuses of -CF, -CS, -CM, -DBG_CMR and -WMR.
#include "cfg/cfg_file.h"
#include "cfg_test_support.h"
#include "fake_bridge.h"
#include "frontend/handlers.h"
#include "handler_texts.h"
#include "param_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using cfgtest::Capture;
using cfgtest::Outcome;

// A bridge and a TQ4702 at address 0: discovery answers at the first probe and prints no errors.
class WriteCommandsTest : public testing::Test {
  protected:
    // The chip answers at address 0, so discovery matches at the first probe, and detection makes
    // exactly two writes and two reads.
    void SetUp() override {
        fake.AddBridge("FT4222 A");
        chip = &fake.AddChip(0x00, 0x30);
    }

    // The handler's own transactions: detection takes the first four (two address writes, two reads).
    std::vector<I2cTransaction> HandlerTransactions() const {
        // Skips the four detection transactions; the min keeps the iterator in range when fewer
        // were recorded, so a failed EXPECT does not lead to a bad slice.
        std::vector<I2cTransaction> all = fake.Transactions();
        EXPECT_GE(all.size(), 4u);
        return std::vector<I2cTransaction>(all.begin() + std::min<size_t>(4, all.size()), all.end());
    }

    // listValues is a fixed array filled by copy, and listCount is a uint8_t, as the parser stores
    // it.
    void SetList(const Bytes& values) {
        std::copy(values.begin(), values.end(), command.listValues);
        command.listCount = static_cast<uint8_t>(values.size());
    }

    FakeBridge fake;
    CommandLine command;
    RunRecord record;
    FakeChip* chip = nullptr;
};

// ---- -DBG_CMR and -WMR: one transaction of the typed list, the bridge left open

struct ListCase {
    const char* name;
    // Both list handlers share the handler signature, so one parameterised test drives either one.
    int (*handler)(const CommandLine&, I2cLink&, RunRecord&);
    const char* request;
    // When keyed is set, the handler sends 0x1B 0x93 before the typed bytes.
    bool keyed; // the register key goes first
    const char* done;
    const char* error;
};

const ListCase listCases[] = {
    {"KeyedRegs", HandleDebugConfigRegs,
     "\n- Multiple configuration regs in one transaction operation requested:\n\n", true,
     "Multiple configuration regs operation completed successfully\n",
     "Multiple configuration regs operation error\n"},
    {"Raw", HandleWriteRegsRaw, "\n- Multiple write regs access in one transaction operation requested:\n\n",
     false, "Multiple write regs access operation completed successfully\n",
     "Multiple write regs access operation error\n"},
};

class ListTest : public WriteCommandsTest, public testing::WithParamInterface<ListCase> {};

// The typed bytes go out as one transaction to slave 0, and the bridge stays open with no pause
// after it, unlike -CM's 10 ms.
TEST_P(ListTest, SendsTheTypedBytesInOneTransactionAndLeavesTheBridgeOpen) {
    const ListCase& c = GetParam();
    SetList({0x10, 0x55, 0x11, 0x66});
    Outcome o = Capture([&] { return c.handler(command, fake, record); });
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.out, std::string(c.request) + openedLines + c.done);
    std::vector<I2cTransaction> t = HandlerTransactions();
    ASSERT_EQ(t.size(), 1u);
    Bytes expected = c.keyed ? Bytes{0x1B, 0x93, 0x10, 0x55, 0x11, 0x66} : Bytes{0x10, 0x55, 0x11, 0x66};
    EXPECT_EQ(t[0].bytes, expected);
    EXPECT_EQ(t[0].slave, 0x00);
    EXPECT_EQ(fake.Count(FakeCall::Close), 0);
    EXPECT_EQ(fake.PauseAfterLastTransaction(), 0u);
}

// 98 values go out as 100 bytes when keyed and 98 when raw; 100 values are refused for both, with
// nothing sent.
TEST_P(ListTest, NinetyEightValuesAreSentAndAHundredAreRefusedUnsent) {
    const ListCase& c = GetParam();
    Bytes values(98);
    for (size_t i = 0; i < values.size(); ++i) {
        values[i] = static_cast<uint8_t>(i);
    }
    SetList(values);
    Outcome o = Capture([&] { return c.handler(command, fake, record); });
    EXPECT_EQ(o.result, 0);
    std::vector<I2cTransaction> t = HandlerTransactions();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].bytes.size(), c.keyed ? 100u : 98u);
    EXPECT_EQ(t[0].bytes.back(), 97);

    // Clears the record so the second run's transactions are counted alone; its detection again
    // takes the first four, which HandlerTransactions skips.
    fake.ClearRecord();
    values.push_back(98);
    values.push_back(99);
    SetList(values);
    o = Capture([&] { return c.handler(command, fake, record); });
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.out, std::string(c.request) + openedLines + "Exceed the number of bytes allowed\n" + c.error);
    EXPECT_TRUE(HandlerTransactions().empty());
    EXPECT_EQ(fake.Count(FakeCall::Close), 0);
}

TEST_P(ListTest, AFailedTransactionFailsWithoutClosing) {
    const ListCase& c = GetParam();
    SetList({0x10, 0x55});
    // Writes are counted from 1 and detection makes two, so write 3 is the list transaction.
    fake.failingWrites = {3}; // detection makes two
    Outcome o = Capture([&] { return c.handler(command, fake, record); });
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.out, std::string(c.request) + openedLines + "I2C write error\n" + c.error);
    EXPECT_EQ(fake.Count(FakeCall::Close), 0);
}

TEST_P(ListTest, WithoutABridgeNothingIsSentAndTheLinkIsClosed) {
    const ListCase& c = GetParam();
    SetList({0x10, 0x55});
    // With no bridge, the handler prints the not-found state and the closing lines, and no
    // transaction of any kind takes place.
    fake.devices.clear();
    Outcome o = Capture([&] { return c.handler(command, fake, record); });
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.out, std::string(c.request) +
                         "KORV47xx Configuration Tool State: KORV47xx Configuration Tool not found\n" +
                         closingLines);
    EXPECT_TRUE(fake.Transactions().empty());
}

INSTANTIATE_TEST_SUITE_P(Table, ListTest, testing::ValuesIn(listCases), ParamName());

// ---- -CM and -DBG_CM: one keyed write per pair, the key chosen by the address

const char* const cmRequest = "\n- Configure multiple operation requested:\n\n";

// The key depends on the address: 0x3F gets 0x1B 0x93 and 0x40 gets 0x1B 0xC6. Each EEPROM write
// is followed by 10 ms, seen as the next transaction's pauseBeforeMs and as the pause after the
// last one.
TEST_F(WriteCommandsTest, ConfigureMultipleKeysRegistersBelow0x40AndTheEepromFromThere) {
    SetList({0x3F, 0x01, 0x40, 0x02});
    Outcome o = Capture([&] { return HandleConfigMultiple(command, fake, record); });
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.out, std::string(cmRequest) + openedLines +
                         "WRITE: 0x01 | Address 0x3f \n"
                         "WRITE: 0x02 | Address 0x40 \n"
                         "Configure multiple operation completed successfully\n");
    std::vector<I2cTransaction> t = HandlerTransactions();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].bytes, (Bytes{0x1B, 0x93, 0x3F, 0x01}));
    EXPECT_EQ(t[1].bytes, (Bytes{0x1B, 0xC6, 0x40, 0x02}));
    EXPECT_EQ(t[1].pauseBeforeMs, 10u);
    EXPECT_EQ(fake.PauseAfterLastTransaction(), 10u);
    EXPECT_EQ(fake.Count(FakeCall::Close), 0);
}

// A failed pair does not stop the ones after it; stderr counts the pairs written and names each
// address not written, and the chip keeps 0x00 at 0x51.
TEST_F(WriteCommandsTest, ConfigureMultipleTriesEveryPairAfterAFailure) {
    SetList({0x50, 0x01, 0x51, 0x02, 0x52, 0x03});
    // Two detection writes and then the first pair, so write 4 is the second pair.
    fake.failingWrites = {4}; // the second pair
    Outcome o = Capture([&] { return HandleConfigMultiple(command, fake, record); });
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.out, std::string(cmRequest) + openedLines +
                         "WRITE: 0x01 | Address 0x50 \n"
                         "I2C write error\n"
                         "WRITE: 0x03 | Address 0x52 \n"
                         "Configure multiple operation error\n");
    EXPECT_EQ(o.err,
              "2 of 3 pairs were written; not written: 0x51. The chip holds part of the new values: run "
              "the command again\n");
    std::vector<I2cTransaction> t = HandlerTransactions();
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[2].bytes, (Bytes{0x1B, 0xC6, 0x52, 0x03}));
    EXPECT_EQ(chip->memory[0x51], 0x00);
    EXPECT_EQ(fake.Count(FakeCall::Close), 0);
}

// ---- -CS: one keyed byte and its read-back

const char* const csRequest = "\n- Configure single operation requested:\n\n";

// The keyed EEPROM write is followed, after 10 ms, by an address write of 0x50 and its read; a
// successful single write closes the bridge.
TEST_F(WriteCommandsTest, ConfigureSingleWritesWithTheEepromKeyAndReadsBack) {
    command.address = 0x50;
    command.data = 0xAA;
    Outcome o = Capture([&] { return HandleConfigSingle(command, fake, record); });
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.out, std::string(csRequest) + openedLines +
                         "WRITE: 0xaa | Address 0x50 \n"
                         "READ: 0xaa | Address 0x50 \n"
                         "Configuration single operation completed successfully\n" +
                         closingLines);
    std::vector<I2cTransaction> t = HandlerTransactions();
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].bytes, (Bytes{0x1B, 0xC6, 0x50, 0xAA}));
    EXPECT_EQ(t[1].bytes, Bytes{0x50});
    EXPECT_EQ(t[1].pauseBeforeMs, 10u);
}

struct SingleFailure {
    const char* name;
    // Zero means nothing is injected; otherwise it is the 1-based write or read that fails,
    // counting detection's two of each.
    int failingWrite;
    int failingRead;
    // Makes 0x50 read-only, so the write goes through on the bus but the read-back returns the old
    // 0x00.
    bool storeFails;
    const char* tail;
    bool closes;
};

class SingleFailureTest : public WriteCommandsTest, public testing::WithParamInterface<SingleFailure> {};

TEST_P(SingleFailureTest, EndsWithStatusOne) {
    const SingleFailure& f = GetParam();
    command.address = 0x50;
    command.data = 0xAA;
    if (f.failingWrite != 0) {
        fake.failingWrites = {f.failingWrite};
    }
    if (f.failingRead != 0) {
        fake.failingReads = {f.failingRead};
    }
    if (f.storeFails) {
        chip->readOnly = {0x50};
    }
    Outcome o = Capture([&] { return HandleConfigSingle(command, fake, record); });
    EXPECT_EQ(o.result, 1);
    // Only a read-back that differs closes the bridge; a failed write or read leaves it open.
    EXPECT_EQ(o.out, std::string(csRequest) + openedLines + f.tail + (f.closes ? closingLines : ""));
    EXPECT_EQ(fake.Count(FakeCall::Close), f.closes ? 1 : 0);
}

// A failed write prints "I2C write error" twice, and read 3 is the first read after detection's
// two.
INSTANTIATE_TEST_SUITE_P(Table, SingleFailureTest,
                         testing::Values(SingleFailure{"WriteFails", 3, 0, false,
                                                       "I2C write error\nI2C write error\n", false},
                                         SingleFailure{"ReadBackFails", 0, 3, false,
                                                       "WRITE: 0xaa | Address 0x50 \n"
                                                       "KORV47xx Configuration Tool read error\n"
                                                       "Read back error\n",
                                                       false},
                                         SingleFailure{"ReadBackDiffers", 0, 0, true,
                                                       "WRITE: 0xaa | Address 0x50 \n"
                                                       "READ: 0x00 | Address 0x50 \n"
                                                       "Configuration single operation failed\n",
                                                       true}),
                         ParamName());

// ---- -CF: a CFG file into the EEPROM, verified by CRC

class ConfigFullTest : public WriteCommandsTest {
  protected:
    // Lays down the CFG file and makes the chip's CRC machine answer `hardwareCrc`.
    void UseFile(const std::string& text, uint16_t hardwareCrc) {
        // Writes the file, then sets the chip's CRC and makes those two bytes read-only, so the
        // file's bytes cannot overwrite them.
        cfgName = folder.Name("MyFile.cfg");
        cfgtest::WriteFile(folder.path() / "MyFile.cfg", text);
        command.cfgFileName = cfgName.c_str();
        chip->memory[0x20] = static_cast<uint8_t>(hardwareCrc >> 8);
        chip->memory[0x21] = static_cast<uint8_t>(hardwareCrc & 0xFF);
        chip->readOnly = {0x20, 0x21};
    }

    // What follows the reader's own lines: from the request on.
    static std::string FromRequest(const std::string& out) {
        // Lines before the request belong to reading the file; without a request line, the whole
        // output is returned.
        size_t at = out.find(request);
        return at == std::string::npos ? out : out.substr(at);
    }

    static constexpr const char* request = "\n- Full writing operation requested:\n\n";
    cfgtest::TempFolder folder;
    std::string cfgName;
};

// 0x5082 is the CRC of the default image over 0x40 .. 0x74.
TEST_F(ConfigFullTest, WritesEveryEntryToItsAddressThenComparesTheCrcs) {
    // 53 keyed writes, one per address from 0x40 to 0x74, are followed by 5 more transactions: the
    // CRC request at t[53], then t[54] after a 100 ms pause.
    UseFile(cfgtest::CfgText(cfgtest::DefaultImage(), "TQ4702"), 0x5082);
    Outcome o = Capture([&] { return HandleConfigFull(command, fake, record); });
    EXPECT_EQ(o.result, 0);
    std::vector<I2cTransaction> t = HandlerTransactions();
    ASSERT_EQ(t.size(), 53u + 5u);
    const Bytes image = cfgtest::DefaultImage();
    for (size_t k = 0; k < 53; ++k) {
        EXPECT_EQ(t[k].bytes, (Bytes{0x1B, 0xC6, static_cast<uint8_t>(0x40 + k), image[k]})) << k;
    }
    EXPECT_EQ(t[53].bytes, (Bytes{0x1E, 0x40, 0x1F, 0xF4}));
    EXPECT_EQ(t[54].pauseBeforeMs, 100u);
    const std::string tail = std::string("WRITE: 0x00 | Address 0x74 \n") +
                             "\n Configuration operation OK - CRC check OK \n CRC value is 0x5082 \n" +
                             closingLines;
    EXPECT_EQ(o.out.substr(o.out.size() - tail.size()), tail);
    // The request, the opened lines and a blank line come before the first write, 0x06 at 0x40.
    EXPECT_EQ(FromRequest(o.out).find(std::string(request) + openedLines + "\nWRITE: 0x06 | Address 0x40 \n"),
              0u);
}

// A CRC mismatch records Mismatch with both CRCs known, prints both values, closes the bridge and
// fails.
TEST_F(ConfigFullTest, ACrcMismatchIsReportedClosedAndFails) {
    UseFile(cfgtest::CfgText(cfgtest::DefaultImage(), "TQ4702"), 0x1234);
    Outcome o = Capture([&] { return HandleConfigFull(command, fake, record); });
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(record.outcome, RunOutcome::Mismatch);
    EXPECT_TRUE(record.fileCrcKnown && record.chipCrcKnown);
    EXPECT_EQ(record.fileCrc, 0x5082);
    EXPECT_EQ(record.chipCrc, 0x1234);
    const std::string tail =
        std::string("\n Configuration operation failed - Hardware and Software CRC doesn't "
                    "match ! \nSoftware CRC value is 0x5082 \nHardware CRC value is 0x1234 \n") +
        closingLines;
    EXPECT_EQ(o.out.substr(o.out.size() - tail.size()), tail);
}

TEST_F(ConfigFullTest, AFailedHardwareRunComparesAsZero) {
    UseFile(cfgtest::CfgText(cfgtest::DefaultImage(), "TQ4702"), 0x5082);
    // Write 2 + 53 + 1 is the CRC request; with no CRC from the chip, the hardware value is
    // printed as 0000.
    fake.failingWrites = {2 + 53 + 1};
    Outcome o = Capture([&] { return HandleConfigFull(command, fake, record); });
    EXPECT_EQ(o.result, 1);
    EXPECT_NE(o.out.find("CRC operation error\n\n Configuration operation failed "), std::string::npos);
    EXPECT_NE(o.out.find("Hardware CRC value is 0000 \n"), std::string::npos);
    // No CRC from the chip: the run failed, it did not find a different part.
    EXPECT_EQ(record.outcome, RunOutcome::Error);
    EXPECT_FALSE(record.chipCrcKnown);
}

struct ModelCase {
    const char* name;
    const char* model; // in the CFG file; "" for no Chip= line
    uint8_t chipModel; // byte at 0x79
    const char* answer;
    bool writes;
    const char* models; // the line naming both models, before the question; "" when they agree
};

class ConfigFullModelTest : public ConfigFullTest, public testing::WithParamInterface<ModelCase> {};

// File and chip agree only when the file names the model of byte 0x30 and the chip holds 0x30.
// Otherwise the question goes to stderr and the inconsistency notice to stdout. A declined run
// fails with status 1, records Cancelled, makes no transaction after detection and leaves the
// bridge open.
TEST_P(ConfigFullModelTest, AsksOnlyWhenFileAndChipDisagreeAndOnlyAYesWrites) {
    const ModelCase& m = GetParam();
    chip->memory[0x79] = m.chipModel;
    UseFile(cfgtest::CfgText(cfgtest::DefaultImage(), m.model), 0x5082);
    Outcome o = Capture([&] { return HandleConfigFull(command, fake, record); }, m.answer);
    const bool agree = std::string(m.model) == "TQ4702" && m.chipModel == 0x30;
    const std::string question = " Do you really want to proceed (1 = Yes / 0 = No) ? \n";
    EXPECT_EQ(o.err.find(question) != std::string::npos, !agree);
    if (!agree) {
        EXPECT_NE(o.err.find(std::string(m.models) + question), std::string::npos) << o.err;
    }
    EXPECT_EQ(FromRequest(o.out).find("CFG file and device target are not consistent\n") != std::string::npos,
              !agree);
    int writes = static_cast<int>(HandlerTransactions().size());
    if (m.writes) {
        EXPECT_EQ(o.result, 0);
        EXPECT_EQ(writes, 53 + 5);
    } else {
        EXPECT_EQ(o.result, 1); // nothing programmed
        EXPECT_EQ(record.outcome, RunOutcome::Cancelled);
        EXPECT_EQ(writes, 0);
        // 21 is the length of "Operation cancelled.\n", so this checks that it is the last line.
        EXPECT_EQ(o.out.substr(o.out.size() - 21), "Operation cancelled.\n");
        EXPECT_EQ(fake.Count(FakeCall::Close), 0);
    }
}

// "1", "y" and "Y" confirm; "0", "n", "2" and end of input decline, and blank lines before an
// answer are skipped. A file with no Chip= line, or a chip with byte 0x50, always asks.
INSTANTIATE_TEST_SUITE_P(
    Table, ConfigFullModelTest,
    testing::Values(
        ModelCase{"SameModel", "TQ4702", 0x30, "", true, ""},
        ModelCase{"OtherModelCancelled", "TQ4700", 0x30, "0\n", false, "CFG file TQ4700, device TQ4702\n"},
        ModelCase{"OtherModelCancelledAfterBlanks", "TQ4700", 0x30, "  \n 0\n", false,
                  "CFG file TQ4700, device TQ4702\n"},
        ModelCase{"OtherModelConfirmed", "TQ4700", 0x30, "1\n", true, "CFG file TQ4700, device TQ4702\n"},
        ModelCase{"OtherModelConfirmedByY", "TQ4703", 0x30, "y\n", true, "CFG file TQ4703, device TQ4702\n"},
        ModelCase{"OtherModelConfirmedByCapitalY", "TQ4703", 0x30, "Y\n", true,
                  "CFG file TQ4703, device TQ4702\n"},
        ModelCase{"OtherModelAnsweredN", "TQ4703", 0x30, "n\n", false, "CFG file TQ4703, device TQ4702\n"},
        ModelCase{"OtherModelAnsweredTwo", "TQ4703", 0x30, "2\n", false, "CFG file TQ4703, device TQ4702\n"},
        ModelCase{"OtherModelEndOfInput", "TQ4701", 0x30, "", false, "CFG file TQ4701, device TQ4702\n"},
        ModelCase{"NoModelLine", "", 0x30, "1\n", true, "CFG file without Chip= line, device TQ4702\n"},
        ModelCase{"NoModelLineEndOfInput", "", 0x30, "", false,
                  "CFG file without Chip= line, device TQ4702\n"},
        ModelCase{"UnknownChip", "TQ4702", 0x50, "0\n", false, "CFG file TQ4702, device unknown TQ47xx\n"}),
    ParamName());

// Write 2 + 3 is the third handler write, the byte for 0x42, so the output ends after 0x41's line,
// the write stops there, and the bridge stays open.
TEST_F(ConfigFullTest, AFailedByteStopsTheWriteWithoutClosing) {
    UseFile(cfgtest::CfgText(cfgtest::DefaultImage(), "TQ4702"), 0x5082);
    fake.failingWrites = {2 + 3}; // the third byte
    Outcome o = Capture([&] { return HandleConfigFull(command, fake, record); });
    EXPECT_EQ(o.result, 1);
    const std::string tail = "WRITE: 0x06 | Address 0x41 \nI2C write error\nI2C write  error\n";
    EXPECT_EQ(o.out.substr(o.out.size() - tail.size()), tail);
    EXPECT_EQ(HandlerTransactions().size(), 3u);
    EXPECT_EQ(fake.Count(FakeCall::Close), 0);
}

// An empty register section is refused before the request line is printed and before any bridge
// event, even with "1" ready as input.
TEST_F(ConfigFullTest, AnEmptyRegisterSectionIsRefusedBeforeTheBridgeIsOpened) {
    UseFile("[Registers]\n[Options]\nChip=TQ4702\n", 0x5082);
    Outcome o = Capture([&] { return HandleConfigFull(command, fake, record); }, "1\n");
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.out.find(request), std::string::npos);
    EXPECT_NE(o.err.find("holds no register line: nothing to write\n"), std::string::npos);
    EXPECT_TRUE(fake.events.empty());
    EXPECT_EQ(record.outcome, RunOutcome::Refused);
}

// A missing file prints nothing on stdout and one line on stderr, and the outcome is Refused.
TEST_F(ConfigFullTest, ARefusedFileEndsBeforeAnyLineOfTheCommand) {
    command.cfgFileName = "no-such-file.cfg";
    Outcome o = Capture([&] { return HandleConfigFull(command, fake, record); });
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "Can't open input file no-such-file.cfg\n");
    EXPECT_TRUE(fake.events.empty());
    EXPECT_EQ(record.outcome, RunOutcome::Refused);
}

} // namespace
