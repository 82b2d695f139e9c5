// The parse of a CFG file's text: its edge cases as a table, the model lines, the register line count
// and bad input. No file is read or written here: loading a file is cfg_load_test.cpp.
#include "cfg/cfg_file.h"

#include "cfg/value_checks.h"
#include "cfg_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Table = std::vector<std::pair<int, int>>;

// The lines the parse has the reader show, written as the reader prints them but with their bytes as
// they are (the echo escapes them: see cfg_load_test.cpp).
std::string Shown(const CfgParse& parse) {
    std::string text;
    for (const CfgShownLine& line : parse.shown) {
        text += line.model != ChipModel::None
                    ? std::string("CFG File for ") + ChipModelName(line.model) + " detected \n"
                    : "CFG ADDRESS " + line.text + "\n";
    }
    return text;
}

// The extraction file's text for the parse's register lines.
std::string Extraction(const CfgParse& parse) {
    std::string text;
    for (const CfgShownLine& line : parse.shown) {
        if (line.model == ChipModel::None) {
            text += line.extraction + "\n";
        }
    }
    return text;
}

// ---------------------------------------------------------------------------------------------
// The reader's edge cases, as a table.

// How the reader ends: accepted, or refused for no [Registers] section, no [Options] section, an
// address run that is not 0x40 upward, or a register line that is not whole bytes (then also the run).
enum Refusal { accepted, noRegisters, noOptions, badRun, misread };

// The refusal the reader reports first.
Refusal RefusalOf(const CfgParse& parse) {
    if (parse.registersSectionMissing) {
        return noRegisters;
    }
    if (parse.optionsSectionMissing) {
        return noOptions;
    }
    if (!parse.misreadLines.empty()) {
        return misread;
    }
    return parse.addressFault ? badRun : accepted;
}

struct ReaderCase {
    const char* name;
    std::string content;
    Refusal refusal;
    Table table;            // the pair table afterwards (in address order once accepted)
    std::string shown;      // the lines shown, as Shown writes them
    std::string extraction; // the extraction file's lines
    std::vector<std::pair<int, std::string>> misread = {}; // the refused lines: number, text
};

void PrintTo(const ReaderCase& c, std::ostream* os) {
    *os << c.name;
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
    {"ControlBytesInARefusedLine",
     "[Registers]\n0x40=0x0A\x1b[0m\n[Options]\n",
     misread,
     {{0x40, 0x00}},
     "CFG ADDRESS 0x40=0x0A\x1b[0m\n",
     "40 0A\x1b[0m\n",
     {{2, "0x40=0x0A\x1b[0m"}}},
    // Read by position as 0x40=0x06, as ever.
    {"EscapeSequenceReadByPosition",
     "[Registers]\n\x1b[40;8m06\n0x41=0x07\n[Options]\n",
     accepted,
     {{0x40, 0x06}, {0x41, 0x07}},
     "CFG ADDRESS \x1b[40;8m06\nCFG ADDRESS 0x41=0x07\n",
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
     "40 0A\npt s] \n",
     {{3, "[Options] "}}},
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
     "[Registers]\n" + cfgtest::RegisterLines(0x40, 0x73) + cfgtest::RegisterLines(0x75, 0x75) +
         "[Options]\n",
     badRun,
     {},
     "",
     ""},
    {"RunFrom0x40To0x74",
     "[Registers]\n" + cfgtest::RegisterLines(0x40, 0x74) + "[Options]\n",
     accepted,
     {},
     "",
     ""},
};

class ReaderTable : public testing::TestWithParam<ReaderCase> {};

TEST_P(ReaderTable, ReadsEachLine) {
    const ReaderCase& c = GetParam();
    const CfgParse parse = ParseCfgText(c.content);
    EXPECT_EQ(RefusalOf(parse), c.refusal);
    EXPECT_EQ(Accepted(parse), c.refusal == accepted);
    EXPECT_FALSE(parse.tooManyRegisterLines);
    std::vector<std::pair<int, std::string>> misreadLines;
    for (const MisreadLine& line : parse.misreadLines) {
        misreadLines.emplace_back(line.number, line.text);
    }
    EXPECT_EQ(misreadLines, c.misread);
    // The rules are checked on an accepted table only.
    if (c.refusal != accepted) {
        EXPECT_TRUE(parse.brokenRules.empty());
    }
    if (std::string(c.name).rfind("RunFrom", 0) == 0) {
        return; // the table and the lines of the generated runs are not listed
    }
    EXPECT_EQ(cfgtest::Table(parse.cfg), c.table);
    EXPECT_EQ(Shown(parse), c.shown);
    EXPECT_EQ(Extraction(parse), c.extraction);
}

INSTANTIATE_TEST_SUITE_P(EdgeCases, ReaderTable, testing::ValuesIn(readerCases),
                         [](const testing::TestParamInfo<ReaderCase>& p) { return p.param.name; });

TEST(CfgParse, ReversedRunIsSortedForEveryConsumer) {
    std::string text = "[Registers]\n";
    for (int a = 0x74; a >= 0x40; --a) {
        char line[32];
        std::snprintf(line, sizeof line, "0x%02X=0x%02X\n", static_cast<unsigned>(a),
                      static_cast<unsigned>(a));
        text += line;
    }
    const CfgParse parse = ParseCfgText(text + "[Options]\n");
    EXPECT_TRUE(Accepted(parse));
    ASSERT_EQ(parse.cfg.cfgPairCount, 0x35);
    for (int k = 0; k < parse.cfg.cfgPairCount; ++k) {
        EXPECT_EQ(parse.cfg.cfgPairs[k].address, 0x40 + k);
        EXPECT_EQ(parse.cfg.cfgPairs[k].value, 0x40 + k);
    }
    // The extraction file keeps the file's order.
    EXPECT_EQ(Extraction(parse).substr(0, 12), "74 74\n73 73\n");
}

// ---------------------------------------------------------------------------------------------
// The value rules of an accepted file.

TEST(CfgParse, AnAcceptedFileComesWithTheRulesItBreaks) {
    std::vector<uint8_t> values = cfgtest::DefaultImage();
    EXPECT_TRUE(ParseCfgText(cfgtest::CfgText(values, "TQ4702")).brokenRules.empty());
    values[6] = 0x01; // no under-voltage protection
    const CfgParse parse = ParseCfgText(cfgtest::CfgText(values, "TQ4702"));
    ASSERT_TRUE(Accepted(parse));
    EXPECT_EQ(parse.brokenRules, BrokenRules(parse.cfg));
    EXPECT_EQ(parse.brokenRules.size(), 1u);
    // The same values with a refused line: nothing is checked.
    EXPECT_TRUE(
        ParseCfgText(cfgtest::CfgText(values, "TQ4702") + "[Registers]\n0x75=0xZZ\n").brokenRules.empty());
}

// ---------------------------------------------------------------------------------------------
// Model lines.

struct ModelCase {
    const char* name;
    std::string lines; // before the register section
    ChipModel model;
    std::string shown;
};

void PrintTo(const ModelCase& c, std::ostream* os) {
    *os << c.name;
}

class ModelLines : public testing::TestWithParam<ModelCase> {};

TEST_P(ModelLines, NameTheModel) {
    const ModelCase& c = GetParam();
    const CfgParse parse = ParseCfgText(c.lines + "[Registers]\n[Options]\n");
    EXPECT_TRUE(Accepted(parse));
    EXPECT_EQ(parse.cfg.model, c.model);
    EXPECT_EQ(Shown(parse), c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Models, ModelLines,
    testing::Values(
        ModelCase{"TQ4700", "Chip=TQ4700\n", ChipModel::TQ4700, "CFG File for TQ4700 detected \n"},
        ModelCase{"TQ4701WithText", "Chip=TQ4701 rev B\n", ChipModel::TQ4701,
                  "CFG File for TQ4701 detected \n"},
        ModelCase{"TQ4702", "Chip=TQ4702\n", ChipModel::TQ4702, "CFG File for TQ4702 detected \n"},
        ModelCase{"TQ4703CrLf", "Chip=TQ4703\r\n", ChipModel::TQ4703, "CFG File for TQ4703 detected \n"},
        ModelCase{"LowerCaseIsNoModelLine", "chip=TQ4701\n", ChipModel::None, ""},
        ModelCase{"TooShort", "Chip=TQ470\n", ChipModel::None, ""},
        ModelCase{"BlankBefore", " Chip=TQ4701\n", ChipModel::None, ""},
        ModelCase{"NoModelLine", "", ChipModel::None, ""},
        ModelCase{"LaterLineWins", "Chip=TQ4700\nChip=TQ4703\n", ChipModel::TQ4703,
                  "CFG File for TQ4700 detected \nCFG File for TQ4703 detected \n"}),
    [](const testing::TestParamInfo<ModelCase>& p) { return p.param.name; });

TEST(CfgParse, ModelLineInsideTheSectionIsAlsoARegisterLine) {
    const CfgParse parse = ParseCfgText("[Registers]\nChip=TQ4702\n[Options]\n");
    EXPECT_EQ(RefusalOf(parse), misread);
    EXPECT_EQ(parse.cfg.model, ChipModel::TQ4702);
    EXPECT_EQ(Shown(parse), "CFG File for TQ4702 detected \nCFG ADDRESS Chip=TQ4702\n");
    ASSERT_EQ(parse.misreadLines.size(), 1u);
    EXPECT_EQ(parse.misreadLines[0].number, 2);
    EXPECT_EQ(parse.misreadLines[0].text, "Chip=TQ4702");
}

// ---------------------------------------------------------------------------------------------
// The register line count: the EEPROM has 64 bytes.

TEST(CfgParse, SixtyFourRegisterLinesPassTheReader) {
    const CfgParse parse = ParseCfgText("[Registers]\n" + cfgtest::RegisterLines(0x40, 0x7F) + "[Options]\n");
    EXPECT_TRUE(Accepted(parse));
    EXPECT_EQ(parse.cfg.cfgPairCount, 64);
    EXPECT_EQ(parse.cfg.cfgPairs[63].address, 0x7F);
}

// More lines than that: nothing else is found, nothing is shown, the table stays empty.
void ExpectTooManyLines(const CfgParse& parse) {
    EXPECT_TRUE(parse.tooManyRegisterLines);
    EXPECT_FALSE(Accepted(parse));
    EXPECT_TRUE(parse.shown.empty());
    EXPECT_TRUE(parse.misreadLines.empty());
    EXPECT_TRUE(parse.brokenRules.empty());
    EXPECT_EQ(parse.cfg.cfgPairCount, 0);
    EXPECT_EQ(parse.cfg.model, ChipModel::None);
    for (const CfgPair& p : parse.cfg.cfgPairs) {
        EXPECT_EQ(p.address, 0);
        EXPECT_EQ(p.value, 0);
    }
}

TEST(CfgParse, MoreThanSixtyFourRegisterLinesAreRefused) {
    ExpectTooManyLines(
        ParseCfgText("Chip=TQ4702\n[Registers]\n" + cfgtest::RegisterLines(0x40, 0x80) + "[Options]\n"));
}

TEST(CfgParse, ManyThousandRegisterLinesAreRefused) {
    std::string text = "[Registers]\n";
    for (int i = 0; i < 100000; ++i) {
        text += "0x40=0x01\n";
    }
    ExpectTooManyLines(ParseCfgText(text));
}

TEST(CfgParse, RegisterLinesOfReopenedSectionsCountTogether) {
    ExpectTooManyLines(ParseCfgText("[Registers]\n" + cfgtest::RegisterLines(0x40, 0x5F) +
                                    "[Options]\n[Registers]\n" + cfgtest::RegisterLines(0x60, 0x80)));
}

TEST(CfgParse, LinesAfterTheOptionsSectionDoNotCount) {
    const CfgParse parse =
        ParseCfgText("[Registers]\n" + cfgtest::RegisterLines(0x40, 0x7F) + "[Options]\n" +
                     cfgtest::RegisterLines(0x00, 0xFF) + cfgtest::RegisterLines(0x00, 0xFF));
    EXPECT_TRUE(Accepted(parse));
    EXPECT_EQ(parse.cfg.cfgPairCount, 64);
}

// ---------------------------------------------------------------------------------------------
// Bad input: never a crash or a write out of bounds; a refusal.

std::string AllBytes(int times) {
    std::string bytes;
    for (int t = 0; t < times; ++t) {
        for (int b = 0; b < 256; ++b) {
            bytes.push_back(static_cast<char>(b));
        }
    }
    return bytes;
}

TEST(CfgParse, BinaryText) {
    EXPECT_EQ(RefusalOf(ParseCfgText(AllBytes(64))), noRegisters);
}

TEST(CfgParse, BinaryLinesInTheRegisterSection) {
    const CfgParse parse = ParseCfgText("[Registers]\n" + AllBytes(8) + "\n[Options]\n");
    EXPECT_FALSE(Accepted(parse));
    EXPECT_EQ(parse.cfg.cfgPairCount, 9);
    EXPECT_TRUE(!parse.misreadLines.empty() || parse.addressFault);
}

TEST(CfgParse, NulAndCtrlZAreBytesOfTheirLine) {
    using namespace std::string_literals;
    const CfgParse parse = ParseCfgText("\x1a note\n[Registers]\n0x40=0x0A\0\n[Options]\nChip=TQ4702\n"s);
    EXPECT_EQ(parse.cfg.model, ChipModel::TQ4702);
    ASSERT_EQ(parse.misreadLines.size(), 1u);
    EXPECT_EQ(parse.misreadLines[0].text, "0x40=0x0A\0"s);
}

TEST(CfgParse, LongValueKeepsItsLowByte) {
    const std::string line = "0x40=0x" + std::string(1000, '0') + "1C";
    const CfgParse parse = ParseCfgText("[Registers]\n" + line + "\n[Options]\n");
    EXPECT_TRUE(Accepted(parse));
    EXPECT_EQ(cfgtest::Table(parse.cfg), (Table{{0x40, 0x1C}}));
    EXPECT_EQ(Shown(parse), "CFG ADDRESS " + line + "\n");
    EXPECT_EQ(Extraction(parse), "40 " + line.substr(7) + "\n");
}

} // namespace
