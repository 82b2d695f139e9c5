// The board file: what it describes, the malformed lines it refuses, and writing the chips' state
// back without disturbing the rest of the file.
#include "sim/board_file.h"

#include "common/console.h"
#include "temporary_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

namespace {

// Fails the current test and prints the error's line and message if the text is refused, but still
// returns the board.
sim::Board Parse(const std::string& text) {
    sim::Board b;
    sim::BoardFileError error;
    EXPECT_TRUE(sim::ParseBoard(sim::SplitLines(text), b, error)) << error.line << ": " << error.what;
    return b;
}

// Every line gains a "\n", so a text that had no final newline comes back with one.
std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

// 64 bytes counting up from first, in the file's notation.
std::string CountingBytes(int first) {
    std::string text;
    char byte[8];
    for (int i = 0; i < 64; ++i) {
        // Only the first byte is lowercase and has no leading space, so the parser must take both
        // cases of hex digits. The low byte wraps, so CountingBytes(0x80) gives 80 81 up to BF.
        std::snprintf(byte, sizeof byte, i == 0 ? "%02x" : " %02X", (first + i) & 0xFF);
        text += byte;
    }
    return text;
}

TEST(BoardFile, TheDefaultBoardIsOneFt4222AndATq4702At0x1B) {
    // Parsing starts from the default board, so an empty text has to give the same board as the
    // default text.
    for (const std::string& text : {sim::DefaultBoardText(), std::string()}) {
        sim::Board b = Parse(text);
        ASSERT_EQ(b.devices.size(), 2u);
        EXPECT_EQ(b.devices[0].description, "FT4222 A");
        EXPECT_EQ(b.devices[1].description, "FT4222 B");
        EXPECT_EQ(b.devices[0].flags, 2u);
        ASSERT_EQ(b.chips.size(), 1u);
        EXPECT_TRUE(b.chips[0].present);
        EXPECT_EQ(b.chips[0].address, 0x1B);
        EXPECT_EQ(b.chips[0].eeprom, sim::defaultEepromImage);
        EXPECT_EQ(b.chips[0].registers, (std::array<uint8_t, 64>{}));
        EXPECT_FALSE(b.realtime);
        EXPECT_EQ(b.faults.write, 0u);
        EXPECT_TRUE(b.faults.detail.empty());
    }
    // The image is indexed from EEPROM 0x40, so address 0x75 is index 0x35.
    EXPECT_EQ(sim::defaultEepromImage[0x75 - 0x40], 0xB4);
    EXPECT_EQ(sim::defaultEepromImage[0x79 - 0x40], 0x3E);
}

TEST(BoardFile, ReadsEveryKey) {
    // Covers a byte-order mark, CRLF line ends, trailing # comments, section and key names in any
    // case, a decimal address, and "none" for an absent chip.
    sim::Board b = Parse("\xEF\xBB\xBF# a board with everything, saved by a Windows editor\r\n"
                         "[Bridge]\n"
                         "devices = FT4222 A, FT232R USB UART   # two\n"
                         "flags = 0x3\n"
                         "realtime = 1\n"
                         "[chip]\n"
                         "address = 0x20\n"
                         "corrupt = 0x50, 0x1f\n"
                         "[chip]\n"
                         "ADDRESS = 100\n"
                         "eeprom = " +
                         CountingBytes(0) + "\nregisters = " + CountingBytes(0x80) +
                         "\n"
                         "[chip]\n"
                         "address = none\n"
                         "[faults]\n"
                         "list = 1\nopen = 2\ninit = 3\nreset = 4\nwrite = 5\nread = 6\ndetail = 0, 2\n"
                         "call = 7\nsave = Unrenamed\n");
    ASSERT_EQ(b.devices.size(), 2u);
    EXPECT_EQ(b.devices[1].description, "FT232R USB UART");
    // The single flags value is given to every device, not only to the first.
    EXPECT_EQ(b.devices[1].flags, 3u);
    EXPECT_TRUE(b.realtime);
    ASSERT_EQ(b.chips.size(), 3u);
    EXPECT_EQ(b.chips[0].address, 0x20);
    EXPECT_EQ(b.chips[0].corrupt, (std::vector<uint8_t>{0x50, 0x1F}));
    EXPECT_EQ(b.chips[1].address, 100);
    // The CountingBytes(0) image holds its own index, so 0x3F sits at index 0x3F. The registers
    // count from 0x80, so index 1 holds 0x81.
    EXPECT_EQ(b.chips[1].eeprom[0x3F], 0x3F);
    EXPECT_EQ(b.chips[1].registers[1], 0x81);
    EXPECT_FALSE(b.chips[2].present);
    EXPECT_EQ(b.faults.list, 1u);
    EXPECT_EQ(b.faults.open, 2u);
    EXPECT_EQ(b.faults.init, 3u);
    EXPECT_EQ(b.faults.reset, 4u);
    EXPECT_EQ(b.faults.write, 5u);
    EXPECT_EQ(b.faults.read, 6u);
    EXPECT_EQ(b.faults.detail, (std::vector<uint32_t>{0, 2}));
    EXPECT_EQ(b.faults.call, 7u);
    EXPECT_EQ(b.faults.save, sim::SaveFault::Unrenamed);
    EXPECT_EQ(Parse("[faults]\nsave = partial\n").faults.save, sim::SaveFault::Partial);

    // An empty devices value leaves no devices at all, and "none" keeps the chip's section but
    // marks it absent.
    sim::Board bare = Parse("[bridge]\ndevices =\n[chip]\naddress = none\n");
    EXPECT_TRUE(bare.devices.empty());
    EXPECT_FALSE(bare.chips[0].present);
}

TEST(BoardFile, SerialsNameTheFirstDevicesAndTheRestKeepTheirOwn) {
    // Commas separate the serials, and an "=" or an escape sequence inside one is kept as written.
    sim::Board b = Parse("[bridge]\ndevices = FT4222 A, FT4222 B, FT232R\nserials = =1+1, \x1b[2J\n");
    ASSERT_EQ(b.devices.size(), 3u);
    EXPECT_EQ(b.devices[0].serialNumber, "=1+1");
    EXPECT_EQ(b.devices[1].serialNumber, "\x1b[2J");
    // A device past the end of the list keeps its default serial, whose last letter follows its
    // position: index 2 ends in C.
    EXPECT_EQ(b.devices[2].serialNumber, "TQ0001C");
    // "none" means no serials are given, so the first device keeps "TQ0001A" rather than being
    // named "none".
    EXPECT_EQ(Parse("[bridge]\nserials = none\n").devices[0].serialNumber, "TQ0001A");
}

struct MalformedCase {
    const char* name;
    std::string text;
    // The 1-based number of the refused line. Blank and comment lines count too.
    int line;
    const char* reason; // a part of the message
};

// Names the case in test listings instead of its bytes.
void PrintTo(const MalformedCase& c, std::ostream* out) {
    *out << c.name;
}

class Malformed : public testing::TestWithParam<MalformedCase> {};

TEST_P(Malformed, IsRefusedNamingItsLine) {
    const MalformedCase& c = GetParam();
    sim::Board b;
    sim::BoardFileError error;
    EXPECT_FALSE(sim::ParseBoard(sim::SplitLines(c.text), b, error));
    EXPECT_EQ(error.line, c.line);
    // Only a part of the message is checked, so its wording may grow around it.
    EXPECT_NE(error.what.find(c.reason), std::string::npos) << error.what;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, Malformed,
    testing::Values(
        MalformedCase{"NoEquals", "# board\n[bridge]\nrealtime 1\n", 3, "key = value"},
        MalformedCase{"UnknownSection", "[board]\n", 1, "unknown section [board]"},
        MalformedCase{"UnclosedSection", "[chip\n", 1, "[section]"},
        MalformedCase{"KeyOutsideSection", "\naddress = 0x1B\n", 2, "outside a section"},
        MalformedCase{"UnknownKey", "[faults]\nwrites = 1\n", 2, "unknown key 'writes'"},
        MalformedCase{"KeyTwice", "[faults]\nwrite = 1\nread = 1\nwrite = 2\n", 4, "given twice"},
        MalformedCase{"SectionTwice", "[bridge]\n[faults]\n[bridge]\n", 3, "given twice"},
        MalformedCase{"AddressTooHigh", "[chip]\naddress = 0x80\n", 2, "address"},
        MalformedCase{"AddressNotANumber", "[chip]\naddress = 1B\n", 2, "address"},
        MalformedCase{"EepromShort", "[chip]\neeprom = 06 06 02\n", 2, "64 hex bytes"},
        MalformedCase{"EepromLong", "[chip]\neeprom = " + CountingBytes(0) + " 00\n", 2, "64 hex bytes"},
        MalformedCase{"EepromNotHex", "[chip]\neeprom = " + CountingBytes(0).replace(0, 2, "0G") + "\n", 2,
                      "64 hex bytes"},
        MalformedCase{"EepromThreeDigits", "[chip]\neeprom = " + CountingBytes(0).replace(0, 2, "100") + "\n",
                      2, "64 hex bytes"},
        MalformedCase{"RegistersShort", "[chip]\nregisters = 00\n", 2, "registers"},
        MalformedCase{"CorruptTooHigh", "[chip]\ncorrupt = 0x50 0x80\n", 2, "corrupt"},
        MalformedCase{"NegativeCount", "[faults]\nwrite = -1\n", 2, "write"},
        MalformedCase{"CountWithText", "[faults]\nread = 2x\n", 2, "read"},
        MalformedCase{"SaveUnknown", "[faults]\nsave = torn\n", 2,
                      "save: expected none, partial or unrenamed"},
        MalformedCase{"RealtimeTwo", "[bridge]\nrealtime = 2\n", 2, "realtime"},
        MalformedCase{"EmptyDescription", "[bridge]\ndevices = FT4222 A,,FT4222 B\n", 2, "description"},
        MalformedCase{"LongDescription", "[bridge]\ndevices = " + std::string(64, 'D') + "\n", 2,
                      "description"},
        MalformedCase{"EmptySerial", "[bridge]\nserials = A,,B\n", 2, "serial number has 1 to 15"},
        MalformedCase{"LongSerial", "[bridge]\nserials = " + std::string(16, 'S') + "\n", 2,
                      "serial number has 1 to 15"},
        MalformedCase{"MoreSerialsThanDevices", "[bridge]\nserials = A, B\ndevices = FT4222\n", 2,
                      "serials: more than there are devices"},
        MalformedCase{"SameAddressTwice", "[chip]\naddress = 0x1B\n[chip]\n\naddress = 27\n", 5,
                      "second chip"},
        MalformedCase{"DefaultAddressTwice", "[chip]\n[chip]\n", 2, "second chip"}),
    [](const testing::TestParamInfo<MalformedCase>& param) { return param.param.name; });

TEST(BoardFile, WritingBackChangesOnlyTheChipsStateLines) {
    const std::string text = "# my board\n"
                             "[bridge]\n"
                             "devices = FT4222 A\n"
                             "\n"
                             "[chip]\n"
                             "address = 0x1B   # the TQ4702\n"
                             "eeprom = " +
                             CountingBytes(0) + "   # as delivered\n" + "registers = " + CountingBytes(0) +
                             "\n"
                             "[faults]\n"
                             "write = 3\n";
    // The eeprom line here keeps a trailing comment, while the address line and the leading line
    // are comments the rewrite must keep.
    sim::Board b = Parse(text);
    // Nothing changed: the file stays as it was, byte for byte.
    EXPECT_EQ(Joined(sim::BoardLinesAfterRun(b)), text);

    b.chips[0].eeprom[0] = 0xAA;
    b.chips[0].registers[0x24] = 0x01;
    std::vector<std::string> lines = sim::BoardLinesAfterRun(b);
    std::vector<std::string> before = sim::SplitLines(text);
    ASSERT_EQ(lines.size(), before.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        // Indexes 6 and 7 are the eeprom and registers lines of the split text. Every other line
        // must stay identical.
        if (i != 6 && i != 7) {
            EXPECT_EQ(lines[i], before[i]);
        }
    }
    // A rewritten line uses uppercase hex with single spaces, so CountingBytes's lowercase first
    // byte becomes "AA" followed by "01 02". Its trailing comment stays on the line.
    EXPECT_EQ(lines[6].rfind("eeprom = AA 01 02", 0), 0u) << lines[6];
    EXPECT_NE(lines[6].find("# as delivered"), std::string::npos);

    // What was written parses back to the same state, and keys the run never touched keep their
    // values.
    sim::Board again = Parse(Joined(lines));
    EXPECT_EQ(again.chips[0].eeprom, b.chips[0].eeprom);
    EXPECT_EQ(again.chips[0].registers, b.chips[0].registers);
    EXPECT_EQ(again.faults.write, 3u);
    EXPECT_EQ(again.devices.size(), 1u);
}

TEST(BoardFile, StateMissingFromTheFileIsAddedWhereItsChipIs) {
    const std::string text = "[chip]\naddress = 0x1B\n\n[chip]\naddress = 0x30\n\n[faults]\nread = 1\n";
    sim::Board b = Parse(text);
    // A file with no state lines gets none added while nothing has changed.
    EXPECT_EQ(Joined(sim::BoardLinesAfterRun(b)), text);
    b.chips[0].eeprom[0x10] = 0xAB;
    b.chips[1].registers[0x24] = 0x01;
    std::string after = Joined(sim::BoardLinesAfterRun(b));
    // The 0x24th of the 64 register values is 01.
    std::string registers =
        "registers = 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
        "00 00 00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
        "00 00 00 00 00 00 00 00 00 00";
    // Each chip gets only the state line that changed, placed right after its own last line and
    // before the blank line. Chip 0's eeprom line is the default image with index 0x10 now AB.
    EXPECT_EQ(after,
              "[chip]\naddress = 0x1B\neeprom = 06 06 02 05 01 04 00 2A 29 1E 1E 1D 25 21 CF 7E AB 01 06 65 "
              "99 3A 00 67 58 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
              "00 00 00 B4 88 51 AA 3E 32 58 01 FB FC 6B\n\n[chip]\naddress = 0x30\n" +
                  registers + "\n\n[faults]\nread = 1\n");
    EXPECT_EQ(Parse(after).chips[0].eeprom[0x10], 0xAB);

    // Without a [chip] section the default chip gets one at the end.
    sim::Board noChip = Parse("[faults]\nread = 1");
    noChip.chips[0].registers[0x24] = 0x01;
    EXPECT_EQ(Joined(sim::BoardLinesAfterRun(noChip)), "[faults]\nread = 1\n\n[chip]\n" + registers + "\n");
}

// Each test gets its own folder in the temporary directory, named after the test. The folder is
// removed before the test and after it, so no run sees files left by another.
class BoardFileOnDisk : public testing::Test {
  protected:
    void SetUp() override {
        folder =
            std::filesystem::temp_directory_path() /
            ("korv-sim-test-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        path = folder / "board.ini";
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::string Content() {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void Write(const std::string& text) {
        // Binary mode, so the exact bytes land on disk with no line-end translation.
        std::ofstream out(path, std::ios::binary);
        out << text;
    }
    // Loads the board file, which must be refused: what it printed.
    std::string Refusal() {
        sim::Board b;
        testing::internal::CaptureStderr();
        // LoadBoardFile returns 0 when it refuses a file and 1 when it loads one.
        EXPECT_EQ(sim::LoadBoardFile(path, b), 0);
        return testing::internal::GetCapturedStderr();
    }

    std::filesystem::path folder;
    std::filesystem::path path;
};

TEST_F(BoardFileOnDisk, AMissingFileIsTheDefaultBoardAndIsCreatedOnSave) {
    sim::Board b;
    // A missing file loads as the default board without creating the file.
    ASSERT_EQ(sim::LoadBoardFile(path, b), 1);
    EXPECT_FALSE(std::filesystem::exists(path));
    b.chips[0].eeprom[0] = 0x42;
    ASSERT_EQ(sim::SaveBoardFile(path, b), 1);
    // The save leaves no temporary file behind in the folder.
    EXPECT_TRUE(TemporaryFilesIn(folder).empty());

    sim::Board again;
    ASSERT_EQ(sim::LoadBoardFile(path, again), 1);
    EXPECT_EQ(again.chips[0].eeprom[0], 0x42);
    ASSERT_EQ(sim::SaveBoardFile(path, again), 1); // over an existing file
    // `again` was loaded from b's saved file and both saves wrote the same state, so the content
    // equals b's lines.
    EXPECT_EQ(Content(), Joined(sim::BoardLinesAfterRun(b)));
}

TEST_F(BoardFileOnDisk, AMalformedFileIsRefusedWithItsNameAndLine) {
    Write("[bridge]\ndevices = FT4222 A\n[chip]\neeprom = 06 06\n");
    std::string before = Content();
    // The refused file is kept unchanged, and the message names the path, the 1-based line and the
    // reason.
    EXPECT_EQ(Refusal(), "Board file " + console::PrintablePath(path) +
                             ", line 4: eeprom: expected 64 hex bytes, for 0x40 to 0x7F\n");
    EXPECT_EQ(Content(), before);
}

TEST_F(BoardFileOnDisk, TheFilesOwnTextIsQuotedWithItsControlsEscaped) {
    Write("[bridge]\n\x1b[2J = 1\n");
    // The key is quoted lowercased, which turns "J" into "j", and its escape byte is shown as
    // \x1B.
    EXPECT_EQ(Refusal(), "Board file " + console::PrintablePath(path) +
                             ", line 2: unknown key '\\x1B[2j' in [bridge]\n");
}

TEST_F(BoardFileOnDisk, AFileOfOneMebibyteIsRead) {
    std::string text = sim::DefaultBoardText();
    // Pads with comment lines of at most 80 bytes, each ending in a newline, up to exactly the
    // limit. If only 1 byte remains, `line` is 1 and the '#' is overwritten with a bare newline.
    while (text.size() < sim::boardMaxFileBytes) {
        const size_t line = std::min<size_t>(sim::boardMaxFileBytes - text.size(), 80);
        text += '#';
        text.append(line - 1, '-');
        text.back() = '\n';
    }
    ASSERT_EQ(text.size(), sim::boardMaxFileBytes);
    Write(text);
    sim::Board b;
    EXPECT_EQ(sim::LoadBoardFile(path, b), 1);
    EXPECT_EQ(b.chips.size(), 1u);
}

// Its size comes from the system: the hole is never read, nor held in memory.
TEST_F(BoardFileOnDisk, ALargerFileIsRefusedUnread) {
    Write(sim::DefaultBoardText());
    // Covers one byte over the limit and 4 GiB. The message gives the size in bytes from the file
    // system.
    for (const unsigned long long size : {sim::boardMaxFileBytes + 1, 4ull << 30}) {
        std::filesystem::resize_file(path, size);
        EXPECT_EQ(Refusal(), "Board file " + console::PrintablePath(path) + ": " + std::to_string(size) +
                                 " bytes, more than the 1 MiB (1048576 bytes) a board file may hold\n");
        // Refusing the file does not truncate or otherwise change it.
        EXPECT_EQ(std::filesystem::file_size(path), size);
    }
}

TEST_F(BoardFileOnDisk, AFolderInPlaceOfTheFileIsRefused) {
    // A directory sits where the board file should be.
    std::filesystem::create_directories(path);
    EXPECT_EQ(Refusal(), "Board file " + console::PrintablePath(path) + " cannot be read\n");
}

TEST_F(BoardFileOnDisk, AFailedSaveSaysSoAndLeavesTheFile) {
    sim::Board b;
    ASSERT_EQ(sim::LoadBoardFile(path, b), 1);
    // The parent folder does not exist, so the save returns 0 and says the file cannot be written.
    std::filesystem::path missing = folder / "no-such-folder" / "board.ini";
    testing::internal::CaptureStderr();
    EXPECT_EQ(sim::SaveBoardFile(missing, b), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot be written"), std::string::npos);
}

} // namespace
