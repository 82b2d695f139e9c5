// The CFG file reader: its edge cases as a table, the model flags, the extraction file,
// the mended faults and bad input.
#include "cfg/cfg_file.h"

#include "cfg_test_support.h"
#include "common/console.h"
#include "param_name.h"
#include "platform/platform.h"
#include "temporary_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using cfgtest::Outcome;
using Table = std::vector<std::pair<int, int>>;

const std::string extractionCompleted = " \n[Registers] CFG file section extraction completed \n";
const std::string checksStarted = " \n[Registers] CFG file section values exception check started \n \n";

class CfgFileTest : public testing::Test {
  protected:
    // The operator agrees when a rule breaks: these tests are about reading the file.
    Outcome Load(const std::string& name, const std::string& input = "1\n") {
        return cfgtest::Load(name, cfg, input);
    }
    // The model flags of the file loaded, TQ4700 to TQ4703.
    std::vector<int> Flags() const {
        return {cfg.model == ChipModel::TQ4700, cfg.model == ChipModel::TQ4701,
                cfg.model == ChipModel::TQ4702, cfg.model == ChipModel::TQ4703};
    }

    // Lays down a file in the test's folder and gives its name as the command line would.
    std::string Put(const std::string& name, const std::string& content) {
        cfgtest::WriteFile(folder.path() / name, content);
        return folder.Name(name);
    }
    std::string Extraction(const std::string& sub = "") const {
        return cfgtest::ReadTextFile(folder.path() / sub / cfgExtractionFileName);
    }
    static std::string Header(const std::string& name) {
        return name + " - [Registers] CFG file section extraction: \n";
    }
    static std::string Beside(const std::string& name) {
        return platform::PathBeside(name, cfgExtractionFileName);
    }

    cfgtest::TempFolder folder;
    CfgFile cfg;
};

// ---------------------------------------------------------------------------------------------
// The reader's edge cases, as a table.

// How the reader ends: accepted, or refused for no [Registers] section, no [Options] section, an
// address run that is not 0x40 upward, or a register line that is not whole bytes (then also the run).
enum Refusal { accepted, noRegisters, noOptions, badRun, misread };

struct ReaderCase {
    const char* name;
    std::string content;
    Refusal refusal;
    Table table;            // the pair table afterwards (in address order once accepted)
    std::string echo;       // the lines after the extraction line on standard output
    std::string extraction; // the extraction file afterwards
    std::vector<std::pair<int, std::string>> misread = {}; // the refused lines: number, text
};

std::string Misread(const std::string& name, int number, const std::string& text) {
    return "Can't use input file " + name + ": line " + std::to_string(number) + ", \"" + text +
           "\", is not a register line such as 0x40=0x0A (two hexadecimal digits of address, a hexadecimal "
           "value up to 0xFF)\n";
}

void PrintTo(const ReaderCase& c, std::ostream* os) {
    *os << c.name;
}

std::string Lines(int first, int last) {
    std::string text;
    char line[32];
    for (int a = first; a <= last; ++a) {
        std::snprintf(line, sizeof line, "0x%02X=0x01\n", static_cast<unsigned>(a));
        text += line;
    }
    return text;
}

const std::vector<ReaderCase> readerCases = {
    {"BothFormats",
     "[Registers]\n0x40=0x0A\n0x41 0x0B\n[Options]\n",
     accepted,
     {{0x40, 0x0A}, {0x41, 0x0B}},
     "CFG ADDRESS 0x40=0x0A\nCFG ADDRESS 0x41 0x0B\n",
     "40 0A\n41 0B\n"},
    {"LowerCaseDigits",
     "[Registers]\n0x40=0x0a\n0x41=0xbC\n[Options]\n",
     accepted,
     {{0x40, 0x0A}, {0x41, 0xBC}},
     "CFG ADDRESS 0x40=0x0a\nCFG ADDRESS 0x41=0xbC\n",
     "40 0a\n41 bC\n"},
    {"UpperCasePrefixes",
     "[Registers]\n0X40=0X0A\n[Options]\n",
     accepted,
     {{0x40, 0x0A}},
     "CFG ADDRESS 0X40=0X0A\n",
     "40 0A\n"},
    {"BlanksAfterTheValue",
     "[Registers]\n0x40=0x0A \t\n[Options]\n",
     accepted,
     {{0x40, 0x0A}},
     "CFG ADDRESS 0x40=0x0A \t\n",
     "40 0A \t\n"},
    {"ValueWithoutItsPrefixIsRefused",
     "[Registers]\n0x40=0x01\n0x41=0A\n[Options]\n",
     misread,
     {{0x40, 0x01}, {0x41, 0x00}},
     "CFG ADDRESS 0x40=0x01\nCFG ADDRESS 0x41=0A\n",
     "40 01\n41 \n",
     {{3, "0x41=0A"}}},
    {"DecimalLookingValueIsRefused",
     "[Registers]\n0x5A=55\n[Options]\n",
     misread,
     {{0x5A, 0x00}},
     "CFG ADDRESS 0x5A=55\n",
     "5A \n",
     {{2, "0x5A=55"}}},
    {"ValueAboveAByteIsRefused",
     "[Registers]\n0x40=0x1FF\n[Options]\n",
     misread,
     {{0x40, 0x00}},
     "CFG ADDRESS 0x40=0x1FF\n",
     "40 1FF\n",
     {{2, "0x40=0x1FF"}}},
    {"TextAfterTheValueIsRefused",
     "[Registers]\n0x40=0x0A ; note\n[Options]\n",
     misread,
     {{0x40, 0x00}},
     "CFG ADDRESS 0x40=0x0A ; note\n",
     "40 0A ; note\n",
     {{2, "0x40=0x0A ; note"}}},
    {"AddressWithoutValueIsRefused",
     "[Registers]\n0x40\n[Options]\n",
     misread,
     {{0x40, 0x00}},
     "CFG ADDRESS 0x40\n",
     "40 \n",
     {{2, "0x40"}}},
    {"OneDigitAddressIsRefused",
     "[Registers]\n0x4=0x0A\n[Options]\n",
     misread,
     {{0x00, 0x00}},
     "CFG ADDRESS 0x4=0x0A\n",
     "4= A\n",
     {{2, "0x4=0x0A"}}},
    {"ControlBytesOfARefusedLineAreShownEscaped",
     "[Registers]\n0x40=0x0A\x1b[0m\n[Options]\n",
     misread,
     {{0x40, 0x00}},
     "CFG ADDRESS 0x40=0x0A\\x1B[0m\n",
     "40 0A\x1b[0m\n",
     {{2, "0x40=0x0A\\x1B[0m"}}},
    // Read by position as 0x40=0x06, as ever; its echo can no longer hide the lines after it.
    {"EscapeSequenceReadByPositionIsEchoedEscaped",
     "[Registers]\n\x1b[40;8m06\n0x41=0x07\n[Options]\n",
     accepted,
     {{0x40, 0x06}, {0x41, 0x07}},
     "CFG ADDRESS \\x1B[40;8m06\nCFG ADDRESS 0x41=0x07\n",
     "40 06\n41 07\n"},
    {"EveryRefusedLineIsNamed",
     "; two bad lines\n[Registers]\n0x40=0xG1\n0x41=0x02\n0x42=-0x1\n[Options]\n",
     misread,
     {{0x40, 0x00}, {0x41, 0x02}, {0x42, 0x00}},
     "CFG ADDRESS 0x40=0xG1\nCFG ADDRESS 0x41=0x02\nCFG ADDRESS 0x42=-0x1\n",
     "40 G1\n41 02\n42 x1\n",
     {{3, "0x40=0xG1"}, {5, "0x42=-0x1"}}},
    {"AddressBelowTheRun",
     "[Registers]\n0x3F=0x01\n[Options]\n",
     badRun,
     {{0x3F, 0x01}},
     "CFG ADDRESS 0x3F=0x01\n",
     "3F 01\n"},
    {"RepeatedAddress",
     "[Registers]\n0x40=0x01\n0x41=0x02\n0x41=0x03\n[Options]\n",
     badRun,
     {{0x40, 1}, {0x41, 2}, {0x41, 3}},
     "CFG ADDRESS 0x40=0x01\nCFG ADDRESS 0x41=0x02\nCFG ADDRESS 0x41=0x03\n",
     "40 01\n41 02\n41 03\n"},
    {"AnyOrderIsSortedAfterTheCheck",
     "[Registers]\n0x42=0x0C\n0x40=0x0A\n0x41=0x0B\n[Options]\n",
     accepted,
     {{0x40, 0x0A}, {0x41, 0x0B}, {0x42, 0x0C}},
     "CFG ADDRESS 0x42=0x0C\nCFG ADDRESS 0x40=0x0A\nCFG ADDRESS 0x41=0x0B\n",
     "42 0C\n40 0A\n41 0B\n"},
    {"RegistersWithTrailingBlank", "[Registers] \n0x40=0x0A\n[Options]\n", noRegisters, {}, "", ""},
    {"RegistersLowerCase", "[registers]\n0x40=0x0A\n[Options]\n", noRegisters, {}, "", ""},
    {"BothSectionsMissing", "0x40=0x0A\n", noRegisters, {}, "", ""},
    {"EmptyFile", "", noRegisters, {}, "", ""},
    {"OptionsMissing",
     "[Registers]\n0x40=0x0A\n",
     noOptions,
     {{0x40, 0x0A}},
     "CFG ADDRESS 0x40=0x0A\n",
     "40 0A\n"},
    {"OptionsWithTrailingBlank",
     "[Registers]\n0x40=0x0A\n[Options] \n",
     noOptions,
     {{0x40, 0x0A}, {0x00, 0x00}},
     "CFG ADDRESS 0x40=0x0A\nCFG ADDRESS [Options] \n",
     "40 0A\npt s] \n"},
    {"EmptyRegisterSection", "[Registers]\n[Options]\n", accepted, {}, "", ""},
    {"ReopenedSectionAppends",
     "[Registers]\n0x40=0x0A\n[Options]\nx\n[Registers]\n0x41=0x0B\n[Options]\n",
     accepted,
     {{0x40, 0x0A}, {0x41, 0x0B}},
     "CFG ADDRESS 0x40=0x0A\nCFG ADDRESS 0x41=0x0B\n",
     "40 0A\n41 0B\n"},
    {"RegistersLineInsideTheSectionIsRefused",
     "[Registers]\n0x40=0x0A\n[Registers]\n[Options]\n",
     misread,
     {{0x40, 0x0A}, {0x00, 0x00}},
     "CFG ADDRESS 0x40=0x0A\nCFG ADDRESS [Registers]\n",
     "40 0A\neg ers]\n",
     {{3, "[Registers]"}}},
    {"CrLfLineEnds",
     "[Registers]\r\n0x40=0x0A\r\n0x41=0x0B\r\n[Options]\r\nChip=TQ4701\r\n",
     accepted,
     {{0x40, 0x0A}, {0x41, 0x0B}},
     "CFG ADDRESS 0x40=0x0A\nCFG ADDRESS 0x41=0x0B\nCFG File for TQ4701 detected \n",
     "40 0A\n41 0B\n"},
    {"NoLineEndAtTheEnd",
     "[Registers]\n0x40=0x0A\n[Options]",
     accepted,
     {{0x40, 0x0A}},
     "CFG ADDRESS 0x40=0x0A\n",
     "40 0A\n"},
    {"LinesOutsideTheSectionIgnored",
     "; note\n0x41=0x0B\n[Registers]\n0x40=0x0A\n[Options]\n0x42=0x0C\n",
     accepted,
     {{0x40, 0x0A}},
     "CFG ADDRESS 0x40=0x0A\n",
     "40 0A\n"},
    // Fewer than four characters: address 0, value 0, so the address check refuses the file.
    {"BlankLineInTheSection",
     "[Registers]\n0x40=0x0A\n\n[Options]\n",
     badRun,
     {{0x40, 0x0A}, {0x00, 0x00}},
     "CFG ADDRESS 0x40=0x0A\nCFG ADDRESS \n",
     "40 0A\n\n"},
    {"ThreeCharacters",
     "[Registers]\n0x40=0x0A\n0x4\n[Options]\n",
     badRun,
     {{0x40, 0x0A}, {0x00, 0x00}},
     "CFG ADDRESS 0x40=0x0A\nCFG ADDRESS 0x4\n",
     "40 0A\n4\n"},
    {"TwoCharacters", "[Registers]\n41\n[Options]\n", badRun, {{0x00, 0x00}}, "CFG ADDRESS 41\n", "\n"},
    {"CrLfBlankLine",
     "[Registers]\r\n0x40=0x0A\r\n\r\n[Options]\r\n",
     badRun,
     {{0x40, 0x0A}, {0x00, 0x00}},
     "CFG ADDRESS 0x40=0x0A\nCFG ADDRESS \n",
     "40 0A\n\n"},
    {"RunFrom0x40To0x73Plus0x75",
     "[Registers]\n" + Lines(0x40, 0x73) + Lines(0x75, 0x75) + "[Options]\n",
     badRun,
     {},
     "",
     ""},
    {"RunFrom0x40To0x74", "[Registers]\n" + Lines(0x40, 0x74) + "[Options]\n", accepted, {}, "", ""},
};

class ReaderTable : public CfgFileTest, public testing::WithParamInterface<ReaderCase> {};

TEST_P(ReaderTable, ReadsEachLine) {
    const ReaderCase& c = GetParam();
    const std::string name = Put("f.cfg", c.content);
    const Outcome o = Load(name);
    const bool fullRun = std::string(c.name).rfind("RunFrom", 0) == 0;
    switch (c.refusal) {
    case accepted:
        EXPECT_EQ(o.result, 1);
        EXPECT_EQ(o.err.substr(0, extractionCompleted.size() + checksStarted.size()),
                  extractionCompleted + checksStarted);
        break;
    case noRegisters:
        EXPECT_EQ(o.result, 0);
        EXPECT_EQ(o.err, "Can't find [Registers] section in " + Beside(name) + "\n");
        break;
    case noOptions:
        EXPECT_EQ(o.result, 0);
        EXPECT_EQ(o.err, "Can't find [Options] section in " + Beside(name) + "\n");
        break;
    case badRun:
    case misread: {
        EXPECT_EQ(o.result, 0);
        std::string lines;
        for (const auto& [number, text] : c.misread) {
            lines += Misread(name, number, text);
        }
        EXPECT_EQ(o.err, lines + "Problem detected in CFG [Registers] file. Check it again please  " +
                             Beside(name) + "\n");
        break;
    }
    }
    if (fullRun) {
        return; // the table and the echo of the generated runs are not listed
    }
    EXPECT_EQ(cfgtest::Table(cfg), c.table);
    if (c.refusal == accepted) {
        EXPECT_EQ(o.out.substr(0, Header(name).size() + c.echo.size()), Header(name) + c.echo);
    } else {
        EXPECT_EQ(o.out, Header(name) + c.echo);
    }
    // The extraction column of a refused row is what its lines give; only an accepted file's extraction
    // takes the name.
    EXPECT_EQ(Extraction(), c.refusal == accepted ? c.extraction : "<missing>");
    EXPECT_TRUE(TemporaryFilesIn(folder.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(EdgeCases, ReaderTable, testing::ValuesIn(readerCases),
                         [](const testing::TestParamInfo<ReaderCase>& p) { return p.param.name; });

TEST_F(CfgFileTest, ReversedRunIsSortedForEveryConsumer) {
    std::string text = "[Registers]\n";
    for (int a = 0x74; a >= 0x40; --a) {
        char line[32];
        std::snprintf(line, sizeof line, "0x%02X=0x%02X\n", static_cast<unsigned>(a),
                      static_cast<unsigned>(a));
        text += line;
    }
    const Outcome o = Load(Put("f.cfg", text + "[Options]\n"));
    EXPECT_EQ(o.result, 1);
    ASSERT_EQ(cfg.cfgPairCount, 0x35);
    for (int k = 0; k < cfg.cfgPairCount; ++k) {
        EXPECT_EQ(cfg.cfgPairs[k].address, 0x40 + k);
        EXPECT_EQ(cfg.cfgPairs[k].value, 0x40 + k);
    }
    // The extraction file keeps the file's order.
    EXPECT_EQ(Extraction().substr(0, 12), "74 74\n73 73\n");
}

// ---------------------------------------------------------------------------------------------
// Model flags.

struct ModelCase {
    const char* name;
    std::string lines;      // before the register section
    std::vector<int> flags; // TQ4700 .. TQ4703
    std::string detected;
};

void PrintTo(const ModelCase& c, std::ostream* os) {
    *os << c.name;
}

class ModelLines : public CfgFileTest, public testing::WithParamInterface<ModelCase> {};

TEST_P(ModelLines, SetTheFlags) {
    const ModelCase& c = GetParam();
    const std::string name = Put("f.cfg", c.lines + "[Registers]\n[Options]\n");
    const Outcome o = Load(name);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(Flags(), c.flags);
    EXPECT_EQ(o.out.substr(0, Header(name).size() + c.detected.size()), Header(name) + c.detected);
}

INSTANTIATE_TEST_SUITE_P(
    Models, ModelLines,
    testing::Values(
        ModelCase{"TQ4700", "Chip=TQ4700\n", {1, 0, 0, 0}, "CFG File for TQ4700 detected \n"},
        ModelCase{"TQ4701WithText", "Chip=TQ4701 rev B\n", {0, 1, 0, 0}, "CFG File for TQ4701 detected \n"},
        ModelCase{"TQ4702", "Chip=TQ4702\n", {0, 0, 1, 0}, "CFG File for TQ4702 detected \n"},
        ModelCase{"TQ4703CrLf", "Chip=TQ4703\r\n", {0, 0, 0, 1}, "CFG File for TQ4703 detected \n"},
        ModelCase{"LowerCaseIsNoModelLine", "chip=TQ4701\n", {0, 0, 0, 0}, ""},
        ModelCase{"TooShort", "Chip=TQ470\n", {0, 0, 0, 0}, ""},
        ModelCase{"BlankBefore", " Chip=TQ4701\n", {0, 0, 0, 0}, ""},
        ModelCase{"NoModelLine", "", {0, 0, 0, 0}, ""},
        ModelCase{"LaterLineWins",
                  "Chip=TQ4700\nChip=TQ4703\n",
                  {0, 0, 0, 1},
                  "CFG File for TQ4700 detected \nCFG File for TQ4703 detected \n"}),
    [](const testing::TestParamInfo<ModelCase>& p) { return p.param.name; });

TEST_F(CfgFileTest, ModelLineInsideTheSectionIsAlsoARegisterLine) {
    const std::string name = Put("f.cfg", "[Registers]\nChip=TQ4702\n[Options]\n");
    const Outcome o = Load(name);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(cfg.model, ChipModel::TQ4702);
    EXPECT_EQ(o.out, Header(name) + "CFG File for TQ4702 detected \nCFG ADDRESS Chip=TQ4702\n");
    EXPECT_EQ(o.err, Misread(name, 2, "Chip=TQ4702") +
                         "Problem detected in CFG [Registers] file. Check it again please  " + Beside(name) +
                         "\n");
}

// ---------------------------------------------------------------------------------------------
// The extraction file: its place, its emptying, its path in the messages.

TEST_F(CfgFileTest, ExtractionFileBesideTheCfgFileInItsFolder) {
    std::filesystem::create_directory(folder.path() / "sub");
    const std::string name = Put("sub/f.cfg", "[Registers]\n0x40=0x0A\n[Options]\n");
    cfgtest::WriteFile(folder.path() / cfgExtractionFileName, "not this one\n");
    EXPECT_EQ(Load(name).result, 1);
    EXPECT_EQ(Extraction("sub"), "40 0A\n");
    EXPECT_EQ(Extraction(), "not this one\n");
}

TEST_F(CfgFileTest, BareNameUsesTheWorkingFolder) {
    Put("f.cfg", "[Registers]\n0x40=0x0A\n");
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(folder.path());
    const Outcome o = Load("f.cfg");
    std::filesystem::current_path(previous);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.out, "f.cfg - [Registers] CFG file section extraction: \nCFG ADDRESS 0x40=0x0A\n");
    EXPECT_EQ(o.err, "Can't find [Options] section in eeprom_write.txt\n");
    EXPECT_EQ(Extraction(), "<missing>");

    Put("g.cfg", "[Registers]\n0x40=0x0B\n[Options]\n");
    std::filesystem::current_path(folder.path());
    const Outcome accepted = Load("g.cfg");
    std::filesystem::current_path(previous);
    EXPECT_EQ(accepted.result, 1);
    EXPECT_EQ(Extraction(), "40 0B\n");
}

TEST_F(CfgFileTest, ARefusedFileLeavesTheLastExtractionFileAsItWas) {
    const std::string last = "old line 1\nold line 2\nold line 3\n";
    cfgtest::WriteFile(folder.path() / cfgExtractionFileName, last);
    for (const char* content : {"no sections at all\n", "[Registers]\n0x40=0x0A\n0x40=0x0B\n[Options]\n",
                                "[Registers]\n0x40=0xZZ\n[Options]\n"}) {
        const Outcome o = Load(Put("f.cfg", content));
        EXPECT_EQ(o.result, 0) << content;
        EXPECT_EQ(Extraction(), last) << content;
        EXPECT_TRUE(TemporaryFilesIn(folder.path()).empty()) << content;
    }
    EXPECT_EQ(Load(Put("f.cfg", "[Registers]\n0x40=0x0C\n[Options]\n")).result, 1);
    EXPECT_EQ(Extraction(), "40 0C\n");
}

TEST_F(CfgFileTest, ExtractionFileHoldsTheLinesRead) {
    const Outcome o = Load(Put("f.cfg", "[Registers]\n0x40=0x0A\n[Options]\n"));
    EXPECT_EQ(o.result, 1);
    // Its lines are there as soon as the reader has read them.
    EXPECT_EQ(Extraction(), "40 0A\n");
}

// ---------------------------------------------------------------------------------------------
// Mended faults.

const std::string tooMany = ": more than 64 register lines in its [Registers] section (the EEPROM holds 64 "
                            "bytes, 0x40 to 0x7F)\n";

TEST_F(CfgFileTest, SixtyFourRegisterLinesPassTheReader) {
    const Outcome o = Load(Put("f.cfg", "[Registers]\n" + Lines(0x40, 0x7F) + "[Options]\n"));
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(cfg.cfgPairCount, 64);
    EXPECT_EQ(cfg.cfgPairs[63].address, 0x7F);
}

TEST_F(CfgFileTest, MoreThanSixtyFourRegisterLinesAreRefusedBeforeAnythingIsWritten) {
    cfgtest::WriteFile(folder.path() / cfgExtractionFileName, "old\n");
    const std::string name = Put("f.cfg", "[Registers]\n" + Lines(0x40, 0x80) + "[Options]\nChip=TQ4702\n");
    const Outcome o = Load(name);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "Can't use input file " + name + tooMany);
    EXPECT_EQ(Extraction(), "old\n");
    EXPECT_EQ(cfg.cfgPairCount, 0);
    EXPECT_EQ(cfg.model, ChipModel::None);
    for (const CfgPair& p : cfg.cfgPairs) {
        EXPECT_EQ(p.address, 0);
        EXPECT_EQ(p.value, 0);
    }
}

TEST_F(CfgFileTest, ManyThousandRegisterLinesAreRefused) {
    std::string text = "[Registers]\n";
    for (int i = 0; i < 100000; ++i) {
        text += "0x40=0x01\n";
    }
    const std::string name = Put("f.cfg", text);
    const Outcome o = Load(name);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.err, "Can't use input file " + name + tooMany);
    EXPECT_EQ(Extraction(), "<missing>");
}

TEST_F(CfgFileTest, RegisterLinesOfReopenedSectionsCountTogether) {
    const std::string name =
        Put("f.cfg", "[Registers]\n" + Lines(0x40, 0x5F) + "[Options]\n[Registers]\n" + Lines(0x60, 0x80));
    EXPECT_EQ(Load(name).err, "Can't use input file " + name + tooMany);
}

TEST_F(CfgFileTest, LinesAfterTheOptionsSectionDoNotCount) {
    const Outcome o = Load(Put("f.cfg", "[Registers]\n" + Lines(0x40, 0x7F) + "[Options]\n" +
                                            Lines(0x00, 0xFF) + Lines(0x00, 0xFF)));
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(cfg.cfgPairCount, 64);
}

const std::string validCfg = "[Registers]\n0x40=0x0A\n[Options]\nChip=TQ4702\n";

std::string SameFileMessage(const std::string& name) {
    return "Can't use input file " + name +
           ": it is the output file eeprom_write.txt itself, which would be "
           "emptied\n";
}

TEST_F(CfgFileTest, CfgFileThatIsTheExtractionFileIsRefusedAndKept) {
    std::filesystem::create_directory(folder.path() / "sub");
    const std::string name = Put(cfgExtractionFileName, validCfg);
    for (const std::string& n :
         {name, folder.Name("sub/../eeprom_write.txt"), folder.Name("./eeprom_write.txt")}) {
        const Outcome o = Load(n);
        EXPECT_EQ(o.result, 0) << n;
        EXPECT_EQ(o.out, "") << n;
        EXPECT_EQ(o.err, SameFileMessage(n)) << n;
        EXPECT_EQ(Extraction(), validCfg) << n;
    }
}

TEST_F(CfgFileTest, BareNameThatIsTheExtractionFileIsRefused) {
    Put(cfgExtractionFileName, validCfg);
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(folder.path());
    const Outcome o = Load(cfgExtractionFileName);
    std::filesystem::current_path(previous);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.err, SameFileMessage(cfgExtractionFileName));
    EXPECT_EQ(Extraction(), validCfg);
}

#ifndef _WIN32
TEST_F(CfgFileTest, LinksToTheExtractionFileAreRefused) {
    Put(cfgExtractionFileName, validCfg);
    std::filesystem::create_hard_link(folder.path() / cfgExtractionFileName, folder.path() / "hard.cfg");
    std::filesystem::create_symlink(cfgExtractionFileName, folder.path() / "soft.cfg");
    for (const char* link : {"hard.cfg", "soft.cfg"}) {
        const std::string name = folder.Name(link);
        const Outcome o = Load(name);
        EXPECT_EQ(o.result, 0) << link;
        EXPECT_EQ(o.err, SameFileMessage(name)) << link;
        EXPECT_EQ(Extraction(), validCfg) << link;
    }
}

// Someone who can write the CFG file's folder plants a link where the extraction file goes.
TEST_F(CfgFileTest, APlantedLinkAtTheExtractionFileIsReplacedNeverWrittenThrough) {
    const std::filesystem::path victim = folder.path() / "victim";
    const std::filesystem::path extraction = folder.path() / cfgExtractionFileName;
    for (const bool hard : {false, true}) {
        cfgtest::WriteFile(victim, "keep\n");
        std::filesystem::remove(extraction);
        if (hard) {
            std::filesystem::create_hard_link(victim, extraction);
        } else {
            std::filesystem::create_symlink(victim, extraction);
        }
        EXPECT_EQ(Load(Put("f.cfg", "[Registers]\n0x40=0xZZ\n[Options]\n")).result, 0);
        EXPECT_EQ(cfgtest::ReadTextFile(victim), "keep\n") << hard;
        EXPECT_EQ(Load(Put("f.cfg", validCfg)).result, 1);
        EXPECT_EQ(cfgtest::ReadTextFile(victim), "keep\n") << hard;
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(extraction))) << hard;
        EXPECT_EQ(Extraction(), "40 0A\n") << hard;
    }
}
#endif

TEST_F(CfgFileTest, AnotherFileBesideAnExistingExtractionFileIsRead) {
    cfgtest::WriteFile(folder.path() / cfgExtractionFileName, validCfg);
    const Outcome o = Load(Put("copy.cfg", validCfg));
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(Extraction(), "40 0A\n");
}

// ---------------------------------------------------------------------------------------------
// Bad input: never a crash, a hang or a write out of bounds; a message and result 0.

std::string AllBytes(int times) {
    std::string bytes;
    for (int t = 0; t < times; ++t) {
        for (int b = 0; b < 256; ++b) {
            bytes.push_back(static_cast<char>(b));
        }
    }
    return bytes;
}

TEST_F(CfgFileTest, BinaryFile) {
    const std::string name = Put("f.cfg", AllBytes(64));
    const Outcome o = Load(name);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.err, "Can't find [Registers] section in " + Beside(name) + "\n");
}

TEST_F(CfgFileTest, BinaryLinesInTheRegisterSection) {
    const Outcome o = Load(Put("f.cfg", "[Registers]\n" + AllBytes(8) + "\n[Options]\n"));
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(cfg.cfgPairCount, 9);
    EXPECT_NE(o.err.find("Problem detected in CFG [Registers] file."), std::string::npos);
}

TEST_F(CfgFileTest, CtrlZDoesNotEndTheFile) {
    const Outcome o = Load(Put("f.cfg", "\x1a note\n" + validCfg));
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(cfg.model, ChipModel::TQ4702);
}

TEST_F(CfgFileTest, LongValueWithinTheLineLimitKeepsItsLowByte) {
    const std::string line = "0x40=0x" + std::string(cfgMaxLineLength - 9, '0') + "1C";
    const std::string name = Put("f.cfg", "[Registers]\n" + line + "\n[Options]\n");
    const Outcome o = Load(name);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(cfgtest::Table(cfg), (Table{{0x40, 0x1C}}));
    EXPECT_EQ(o.out.substr(0, Header(name).size() + 12 + line.size() + 1),
              Header(name) + "CFG ADDRESS " + line + "\n");
    EXPECT_EQ(Extraction(), "40 " + line.substr(7) + "\n");
}

TEST_F(CfgFileTest, DirectoryAsCfgFile) {
    std::filesystem::create_directory(folder.path() / "dir.cfg");
    const std::string name = folder.Name("dir.cfg");
    const Outcome o = Load(name);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "Can't open input file " + name + "\n");
    EXPECT_EQ(Extraction(), "<missing>");
}

TEST_F(CfgFileTest, MissingCfgFile) {
    const std::string name = folder.Name("missing.cfg");
    const Outcome o = Load(name);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.err, "Can't open input file " + name + "\n");
    EXPECT_EQ(Extraction(), "<missing>");
}

TEST_F(CfgFileTest, EmptyName) {
    const Outcome o = Load("");
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.err, "Can't open input file \n");
}

// ---------------------------------------------------------------------------------------------
// Bounded input: a line or a file over its limit is refused before anything is written.

struct LineLimitCase {
    const char* name;
    std::string content;
    int longLine; // the line named in the refusal; 0: the file is read
};

void PrintTo(const LineLimitCase& c, std::ostream* os) {
    *os << c.name;
}

std::string Comment(size_t length) {
    std::string line = "; ";
    return line.append(length - 2, 'x');
}

// A register line for 0x40 = 0x0A of the given length: leading zeros in its value.
std::string LongRegisterLine(size_t length) {
    std::string line = "0x40=0x";
    return line.append(length - 9, '0') + "0A";
}

const std::vector<LineLimitCase> lineLimitCases = {
    {"CommentAtTheLimit", Comment(256) + "\n" + validCfg, 0},
    {"CommentOverTheLimit", Comment(257) + "\n" + validCfg, 1},
    {"CarriageReturnNotCounted", Comment(256) + "\r\n" + validCfg, 0},
    {"RegisterLineAtTheLimit", "[Registers]\n" + LongRegisterLine(256) + "\n[Options]\n", 0},
    {"RegisterLineOverTheLimit", "[Registers]\n" + LongRegisterLine(257) + "\n[Options]\n", 2},
    // Anywhere in the file, even after the sections and without a line end.
    {"LastLineWithoutLineEnd", validCfg + Comment(257), 5},
    {"LineOfTheWholeFile", validCfg + std::string(cfgMaxFileBytes - validCfg.size(), 'z'), 5},
    {"FirstOfSeveral", validCfg + Comment(300) + "\n" + Comment(400) + "\n", 5},
};

class LineLimitTest : public CfgFileTest, public testing::WithParamInterface<LineLimitCase> {};

TEST_P(LineLimitTest, RefusesTheFileBeforeAnythingIsWritten) {
    const LineLimitCase& c = GetParam();
    cfgtest::WriteFile(folder.path() / cfgExtractionFileName, "old\n");
    const std::string name = Put("f.cfg", c.content);
    const Outcome o = Load(name);
    if (c.longLine == 0) {
        EXPECT_EQ(o.result, 1);
        EXPECT_EQ(cfgtest::Table(cfg), (Table{{0x40, 0x0A}}));
        return;
    }
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "Can't use input file " + name + ": line " + std::to_string(c.longLine) +
                         " holds more than 256 characters\n");
    EXPECT_EQ(Extraction(), "old\n");
    EXPECT_EQ(cfg.cfgPairCount, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, LineLimitTest, testing::ValuesIn(lineLimitCases), ParamName());

std::string SizeRefusal(const std::string& name, unsigned long long size) {
    return "Can't use input file " + name + ": " + std::to_string(size) +
           " bytes, more than the 1 MiB (1048576 bytes) a CFG file may hold\n";
}

// validCfg, then comment lines up to `size` bytes in all.
std::string PaddedCfg(size_t size) {
    std::string text = validCfg;
    while (text.size() < size) {
        const size_t line = std::min<size_t>(size - text.size(), 100);
        text += line == 1 ? "\n" : Comment(line - 1) + "\n";
    }
    return text;
}

TEST_F(CfgFileTest, AFileOfOneMebibyteIsRead) {
    const std::string text = PaddedCfg(cfgMaxFileBytes);
    ASSERT_EQ(text.size(), cfgMaxFileBytes);
    EXPECT_EQ(Load(Put("f.cfg", text)).result, 1);
    EXPECT_EQ(cfgtest::Table(cfg), (Table{{0x40, 0x0A}}));
}

TEST_F(CfgFileTest, OneByteMoreIsRefusedBeforeAnythingIsWritten) {
    cfgtest::WriteFile(folder.path() / cfgExtractionFileName, "old\n");
    const std::string name = Put("f.cfg", PaddedCfg(cfgMaxFileBytes + 1));
    const Outcome o = Load(name);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, SizeRefusal(name, cfgMaxFileBytes + 1));
    EXPECT_EQ(Extraction(), "old\n");
}

// Its size comes from the system: four gigabytes of hole are never read (nor held in memory).
TEST_F(CfgFileTest, SparseFileOfFourGigabytesIsRefusedUnread) {
    const std::string name = Put("f.cfg", validCfg);
    const unsigned long long size = 4ull << 30;
    std::filesystem::resize_file(folder.path() / "f.cfg", size);
    const Outcome o = Load(name);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, SizeRefusal(name, size));
    EXPECT_EQ(Extraction(), "<missing>");
}

// ---------------------------------------------------------------------------------------------
// How a load ends, for the commands that tell a refused file from a cancelled question, and the
// report alone for a command that writes nothing.

struct LoadEnd {
    const char* name;
    bool breaksRule; // FATAL: v_bat_max_hi not above v_bat_max_lo
    OnBrokenRules onBrokenRules;
    const char* answer;
    CfgLoad expected;
    bool asked;
};

void PrintTo(const LoadEnd& c, std::ostream* os) {
    *os << c.name;
}

class LoadEndTest : public CfgFileTest, public testing::WithParamInterface<LoadEnd> {};

TEST_P(LoadEndTest, TellsLoadedRefusedAndCancelledApart) {
    const LoadEnd& c = GetParam();
    std::vector<uint8_t> values = cfgtest::DefaultImage();
    if (c.breaksRule) {
        values[8] = values[7]; // 0x48 = 0x47
    }
    const std::string name = Put("f.cfg", cfgtest::CfgText(values, "TQ4702"));
    CfgLoad result = CfgLoad::Loaded;
    const Outcome o = cfgtest::Capture(
        [&] {
            result = ReadCfgFile(name.c_str(), cfg, c.onBrokenRules);
            return console::ReadAnswer(); // what the load left of the input
        },
        c.answer);
    EXPECT_EQ(result, c.expected);
    const std::string question = " Do you really want to proceed (1 = Yes / 0 = No) ? \n";
    EXPECT_EQ(o.err.find(question) != std::string::npos, c.asked);
    EXPECT_EQ(o.err.find("Exceptions Found in " + name + "\n") != std::string::npos, c.breaksRule);
    // Unasked, the answer is left for whoever reads the input next.
    EXPECT_EQ(o.result, c.asked ? -1 : c.answer[0]);
    EXPECT_EQ(cfg.cfgPairCount, 53);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LoadEndTest,
    testing::Values(LoadEnd{"CleanAsk", false, OnBrokenRules::Ask, "0", CfgLoad::Loaded, false},
                    LoadEnd{"BrokenAskYes", true, OnBrokenRules::Ask, "1", CfgLoad::Loaded, true},
                    LoadEnd{"BrokenAskNo", true, OnBrokenRules::Ask, "0", CfgLoad::Cancelled, true},
                    LoadEnd{"BrokenReportOnly", true, OnBrokenRules::Report, "0", CfgLoad::Loaded, false}),
    ParamName());

TEST_F(CfgFileTest, ARefusedFileIsRefusedWhateverTheQuestion) {
    for (OnBrokenRules mode : {OnBrokenRules::Ask, OnBrokenRules::Report}) {
        const std::string name = Put("bad.cfg", "[Registers]\n0x40=0x0A\n");
        CfgLoad result = CfgLoad::Loaded;
        cfgtest::Capture([&] {
            result = ReadCfgFile(name.c_str(), cfg, mode);
            return 0;
        });
        EXPECT_EQ(result, CfgLoad::Refused);
    }
}

#ifndef _WIN32
TEST_F(CfgFileTest, FifoIsRefusedWithoutWaiting) {
    ASSERT_EQ(mkfifo((folder.path() / "fifo.cfg").c_str(), 0600), 0);
    const std::string name = folder.Name("fifo.cfg");
    const Outcome o = Load(name);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.err, "Can't open input file " + name + "\n");
}

TEST_F(CfgFileTest, FifoAsExtractionFileIsRefusedWithoutWaiting) {
    const std::string name = Put("a.cfg", "[Registers]\n0x40=0x06\n[Options]\n");
    ASSERT_EQ(mkfifo((folder.path() / cfgExtractionFileName).c_str(), 0600), 0);
    const Outcome o = Load(name);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "Can't open output file eeprom_write.txt\n");
}

TEST_F(CfgFileTest, FileThatCannotBeRead) {
    // A regular file that opens and then fails to read, even for root.
    const Outcome o = Load("/proc/self/mem");
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "Can't read input file /proc/self/mem\n");
}

TEST_F(CfgFileTest, FolderThatCannotBeWritten) {
    // /proc takes no new file, even from root.
    const Outcome o = Load("/proc/version");
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "Can't open output file eeprom_write.txt\n");
}
#endif

} // namespace
