// -VF and -SF against the scripted bridge: what they send (never an EEPROM write), what they report,
// what they record for the log, and the file -SF leaves (whole or none).
#include "cfg/cfg_file.h"
#include "cfg_test_support.h"
#include "fake_bridge.h"
#include "frontend/handlers.h"
#include "handler_texts.h"
#include "param_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using cfgtest::Capture;
using cfgtest::Outcome;

// The CRC request over the whole image 0x40 to 0x74; its last byte follows the range end, becoming
// 0xD0 when the range ends at 0x50 in VerifyCoversTheFileRangeOnly.
const Bytes crcCommandOfTheFullRange{0x1E, 0x40, 0x1F, 0xF4};

// A bridge and a TQ4702 at address 0 holding the default image, its CRC machine answering 0x5082.
class ChipFileTest : public testing::Test {
  protected:
    // The image starts at 0x40 in chip memory, and 0x20 and 0x21 hold the CRC the chip reports;
    // they are read-only so no write from a handler can replace the value a test set.
    void SetUp() override {
        fake.AddBridge("FT4222 A");
        chip = &fake.AddChip(0x00, 0x30);
        const Bytes image = cfgtest::DefaultImage();
        std::copy(image.begin(), image.end(), chip->memory.begin() + 0x40);
        SetChipCrc(0x5082);
        chip->readOnly = {0x20, 0x21};
    }

    // The high byte goes to 0x20 and the low byte to 0x21, so 0x5082 is stored as 0x50 and 0x82.
    void SetChipCrc(uint16_t crc) {
        chip->memory[0x20] = static_cast<uint8_t>(crc >> 8);
        chip->memory[0x21] = static_cast<uint8_t>(crc & 0xFF);
    }

    // cfgName is a member because command.cfgFileName keeps only the pointer, which must stay
    // valid through the handler call.
    void UseFile(const std::string& text) {
        cfgName = folder.Name("MyFile.cfg");
        cfgtest::WriteFile(folder.path() / "MyFile.cfg", text);
        command.cfgFileName = cfgName.c_str();
    }

    // The write transactions that are not an address for a read.
    std::vector<Bytes> OtherWrites() const {
        std::vector<Bytes> writes;
        for (const I2cTransaction& t : fake.Transactions()) {
            if (!t.read && t.bytes.size() != 1) {
                writes.push_back(t.bytes);
            }
        }
        return writes;
    }

    // Sorted so the comparison does not depend on directory order; it proves -SF leaves exactly
    // the named file or nothing, with no leftover working file.
    std::vector<std::string> FilesInFolder() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    FakeBridge fake;
    FakeChip* chip = nullptr;
    CommandLine command;
    RunRecord record;
    cfgtest::TempFolder folder;
    std::string cfgName;
};

// ---- -VF

struct VerifyCase {
    const char* name;
    // Applied on top of the default image before the run, so an empty map means the chip matches
    // the file byte for byte.
    std::map<uint8_t, uint8_t> chipBytes; // changed from the default image
    uint8_t chipModel;                    // byte at 0x79
    uint16_t chipCrc;
    const char* fileModel;
    int status;
    std::string mismatchLines; // the lines that name differing bytes
};

class VerifyTest : public ChipFileTest, public testing::WithParamInterface<VerifyCase> {};

// "1\n" is fed as input so that a confirmation prompt, if one appeared, would be answered; the
// test then asserts that no prompt was printed.
TEST_P(VerifyTest, ComparesModelBytesAndCrcAndWritesNothingButTheCrcCommand) {
    const VerifyCase& v = GetParam();
    for (const auto& [address, value] : v.chipBytes) {
        chip->memory[address] = value;
    }
    chip->memory[0x79] = v.chipModel;
    SetChipCrc(v.chipCrc);
    UseFile(cfgtest::CfgText(cfgtest::DefaultImage(), v.fileModel));
    const Outcome o = Capture([&] { return HandleVerifyFull(command, fake, record); }, "1\n");
    EXPECT_EQ(o.result, v.status);
    std::string mismatches;
    // Gathers each line starting at MISMATCH: up to and including its newline, in output order, so
    // both the content and the order of the differing bytes are compared.
    for (size_t at = o.out.find("MISMATCH:"); at != std::string::npos; at = o.out.find("MISMATCH:", at + 1)) {
        mismatches += o.out.substr(at, o.out.find('\n', at) - at + 1);
    }
    EXPECT_EQ(mismatches, v.mismatchLines);
    EXPECT_EQ(OtherWrites(), std::vector<Bytes>{crcCommandOfTheFullRange});
    EXPECT_EQ(fake.Count(FakeCall::Close), 1);
    EXPECT_EQ(o.err.find("Do you really want to proceed"), std::string::npos);
    // A clean verify leaves the outcome Unset, and any difference records Mismatch; the file CRC
    // is computed from the file, 0x5082 for the default image, whatever the chip holds.
    EXPECT_EQ(record.outcome, v.status == 0 ? RunOutcome::Unset : RunOutcome::Mismatch);
    EXPECT_TRUE(record.fileCrcKnown && record.chipCrcKnown);
    EXPECT_EQ(record.fileCrc, 0x5082);
    EXPECT_EQ(record.chipCrc, v.chipCrc);
}

// CrcOnly shows that equal bytes alone do not pass when the chip's CRC differs; the model cases
// and a file without a model line fail with status 1 and print no MISMATCH line.
INSTANTIATE_TEST_SUITE_P(
    Table, VerifyTest,
    testing::Values(VerifyCase{"Equal", {}, 0x30, 0x5082, "TQ4702", 0, ""},
                    VerifyCase{"OneByte",
                               {{0x50, 0xAA}},
                               0x30,
                               0x5A13,
                               "TQ4702",
                               1,
                               "MISMATCH: Address 0x50 | CFG file 0x15 | Device 0xaa \n"},
                    VerifyCase{"TwoBytesFirstAndLast",
                               {{0x40, 0x07}, {0x74, 0xFF}},
                               0x30,
                               0x1111,
                               "TQ4702",
                               1,
                               "MISMATCH: Address 0x40 | CFG file 0x06 | Device 0x07 \n"
                               "MISMATCH: Address 0x74 | CFG file 0x00 | Device 0xff \n"},
                    // The bytes read agree, the chip's own CRC does not: the read is not taken on trust.
                    VerifyCase{"CrcOnly", {}, 0x30, 0x1234, "TQ4702", 1, ""},
                    VerifyCase{"OtherModel", {}, 0x10, 0x5082, "TQ4702", 1, ""},
                    VerifyCase{"UnknownChip", {}, 0x50, 0x5082, "TQ4702", 1, ""},
                    VerifyCase{"FileWithoutModel", {}, 0x30, 0x5082, "", 1, ""}),
    ParamName());

TEST_F(ChipFileTest, VerifyCoversTheFileRangeOnly) {
    Bytes values = cfgtest::DefaultImage();
    // Keeps 17 values, addresses 0x40 to 0x50; the changed byte at 0x51 lies outside the file's
    // range and must not be counted.
    values.resize(0x11); // 0x40 .. 0x50
    chip->memory[0x51] = 0xEE;
    UseFile(cfgtest::CfgText(values, "TQ4702"));
    // The chip's CRC is set to the CRC of the shortened image, so the only thing that could fail
    // the run is the range itself.
    SetChipCrc(cfgtest::Crc(values));
    const Outcome o = Capture([&] { return HandleVerifyFull(command, fake, record); });
    EXPECT_EQ(o.result, 0);
    EXPECT_NE(o.out.find("Bytes differing from the CFG file: 0 of 17\n"), std::string::npos);
    EXPECT_EQ(OtherWrites(), (std::vector<Bytes>{{0x1E, 0x40, 0x1F, 0xD0}}));
}

TEST_F(ChipFileTest, AVerifyReadErrorFailsAndCloses) {
    UseFile(cfgtest::CfgText(cfgtest::DefaultImage(), "TQ4702"));
    // Reads are counted from 1, and detection takes reads 1 and 2, so read 7 is the fifth byte
    // verify reads.
    fake.failingReads = {2 + 5}; // detection reads twice; the fifth byte of the file's range
    const Outcome o = Capture([&] { return HandleVerifyFull(command, fake, record); });
    EXPECT_EQ(o.result, 1);
    const std::string tail =
        std::string("KORV47xx Configuration Tool read error\nVerify full operation error\n") + closingLines;
    EXPECT_EQ(o.out.substr(o.out.size() - tail.size()), tail);
    // The read fails before the CRC request is sent, so no write other than an address write takes
    // place.
    EXPECT_TRUE(OtherWrites().empty());
    EXPECT_EQ(record.outcome, RunOutcome::Error);
}

// The file is refused while it is read, before the bridge is opened, so the fake records no event
// and the outcome is Refused rather than Error.
TEST_F(ChipFileTest, VerifyRefusesAnEmptyRegisterSectionBeforeTheBridge) {
    UseFile("[Registers]\n[Options]\nChip=TQ4702\n");
    const Outcome o = Capture([&] { return HandleVerifyFull(command, fake, record); });
    EXPECT_EQ(o.result, 1);
    EXPECT_NE(o.err.find("holds no register line: nothing to verify\n"), std::string::npos);
    EXPECT_TRUE(fake.events.empty());
    EXPECT_EQ(record.outcome, RunOutcome::Refused);
}

// ---- -SF

TEST_F(ChipFileTest, SaveWritesAFileTheReaderTakesBackWithTheChipsModel) {
    // The changed byte and the CRC 0x5A13 are the pair used by the OneByte verify case, so the CRC
    // computed from the bytes read agrees with the chip's CRC and the save is accepted.
    chip->memory[0x50] = 0xAA;
    SetChipCrc(0x5A13);
    const std::string name = folder.Name("saved.cfg");
    command.cfgFileName = name.c_str();
    const Outcome o = Capture([&] { return HandleSaveFull(command, fake, record); });
    EXPECT_EQ(o.result, 0) << o.out << o.err;
    EXPECT_EQ(FilesInFolder(), std::vector<std::string>{"saved.cfg"});
    EXPECT_EQ(OtherWrites(), std::vector<Bytes>{crcCommandOfTheFullRange});
    EXPECT_EQ(record.fileCrc, 0x5A13);
    EXPECT_EQ(record.chipCrc, 0x5A13);

    CfgFile cfg;
    // Load returns 1 for an accepted file; the model written to the file must be the one detection
    // found, here the one for byte 0x30.
    ASSERT_EQ(cfgtest::Load(name, cfg).result, 1);
    EXPECT_EQ(cfg.model, ChipModel::TQ4702);
    // 0x35 pairs, one for each address from 0x40 to 0x74, each equal to chip memory at 0x40 + k.
    ASSERT_EQ(cfg.cfgPairCount, 0x35);
    for (int k = 0; k < cfg.cfgPairCount; ++k) {
        EXPECT_EQ(cfg.cfgPairs[k].value, chip->memory[0x40 + k]) << k;
    }
}

struct SaveFailure {
    const char* name;
    std::set<int> failingReads;
    uint16_t chipCrc;
    std::string lastLines;
};

class SaveFailureTest : public ChipFileTest, public testing::WithParamInterface<SaveFailure> {};

// Whichever way the save fails, status is 1, the bridge is closed once, and the folder stays
// empty.
TEST_P(SaveFailureTest, LeavesNoFileAtAll) {
    const SaveFailure& f = GetParam();
    fake.failingReads = f.failingReads;
    SetChipCrc(f.chipCrc);
    const std::string name = folder.Name("saved.cfg");
    command.cfgFileName = name.c_str();
    const Outcome o = Capture([&] { return HandleSaveFull(command, fake, record); });
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.out.substr(o.out.size() - f.lastLines.size()), f.lastLines);
    EXPECT_TRUE(FilesInFolder().empty());
    EXPECT_EQ(fake.Count(FakeCall::Close), 1);
}

// ReadError fails read 32, the thirtieth byte of the image; CrcNotRead fails read 2 + 53 + 1, the
// first read after the 53 bytes, and the unread CRC is printed as 0000.
INSTANTIATE_TEST_SUITE_P(
    Table, SaveFailureTest,
    testing::Values(
        SaveFailure{"ReadError",
                    {2 + 30},
                    0x5082,
                    std::string("KORV47xx Configuration Tool read error\nSave full operation error\n") +
                        closingLines},
        // A byte misread on the bus shows as a CRC that differs.
        SaveFailure{"CrcDiffers",
                    {},
                    0x5083,
                    std::string("Hardware CRC value is 0x5083 \nSave full operation error\n") + closingLines},
        SaveFailure{"CrcNotRead",
                    {2 + 0x35 + 1},
                    0x5082,
                    std::string("Hardware CRC value is 0000 \nSave full operation error\n") + closingLines}),
    ParamName());

// An existing file is refused before the bridge is opened, so the fake records no event and the
// file's text is unchanged.
TEST_F(ChipFileTest, SaveNeverReplacesAFileAndTouchesNoBridgeForIt) {
    cfgtest::WriteFile(folder.path() / "kept.cfg", "a bench note\n");
    const std::string name = folder.Name("kept.cfg");
    command.cfgFileName = name.c_str();
    const Outcome o = Capture([&] { return HandleSaveFull(command, fake, record); });
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.err, "Can't save to " + name + ": the file exists, and KORV47xx never replaces a file\n");
    EXPECT_EQ(cfgtest::ReadTextFile(folder.path() / "kept.cfg"), "a bench note\n");
    EXPECT_TRUE(fake.events.empty());
    EXPECT_EQ(record.outcome, RunOutcome::Refused);
}

// A missing folder also stops before the bridge, but it records Error rather than Refused.
TEST_F(ChipFileTest, SaveIntoAFolderThatIsNotThereStopsBeforeTheBridge) {
    const std::string name = folder.Name("missing/saved.cfg");
    command.cfgFileName = name.c_str();
    const Outcome o = Capture([&] { return HandleSaveFull(command, fake, record); });
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.err, "Can't open output file " + name + "\n");
    EXPECT_TRUE(fake.events.empty());
    EXPECT_EQ(record.outcome, RunOutcome::Error);
}

} // namespace
