/*
 * Checks the command-line parser: which one-byte numbers ParseNumber accepts in hex, decimal and
 * octal; how ParseCommandLine matches an option to a row of the command table and checks its
 * argument count and ranges; where the parameters are stored in CommandLine; and whether the table
 * itself is consistent. The Parse helper builds an argv with a program name first and a
 * terminating null. It keeps the strings in a file-scope vector because the parsed CommandLine
 * keeps pointers into them.
 */
#include "frontend/command_line.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

struct NumberCase {
    const char* text;
    int expected; // -1: refused
};

// Lets gtest show each case by its quoted text in failure messages, so an empty or blank input can
// still be told apart.
void PrintTo(const NumberCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class ParseNumberTest : public testing::TestWithParam<NumberCase> {};

TEST_P(ParseNumberTest, TakesOneWholeByteOrRefuses) {
    // Starts from a distinct value; the value is checked only when ParseNumber accepts the text.
    uint8_t value = 0x5A;
    const bool accepted = ParseNumber(GetParam().text, value);
    EXPECT_EQ(accepted, GetParam().expected >= 0) << GetParam().text;
    if (accepted) {
        EXPECT_EQ(value, GetParam().expected) << GetParam().text;
    }
}

// A leading 0 means octal, so "0100" is 64 and "0252" is 0xAA, while "08" and "09" are refused.
// Leading blanks and one plus sign are accepted, a trailing blank is not, and values above 0xFF
// are refused rather than cut down.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseNumberTest,
    testing::Values(NumberCase{"0x40", 0x40}, NumberCase{"0X7f", 0x7F}, NumberCase{"0xFF", 0xFF},
                    NumberCase{"64", 0x40}, NumberCase{"0100", 0x40}, NumberCase{"0", 0}, NumberCase{"00", 0},
                    NumberCase{"170", 0xAA}, NumberCase{"0252", 0xAA}, NumberCase{"255", 0xFF},
                    NumberCase{"  +0x41", 0x41}, NumberCase{"0x0000AA", 0xAA},
                    // Anything that is not one whole byte: the value typed would not be the value used.
                    NumberCase{"AA", -1}, NumberCase{"09", -1}, NumberCase{"08", -1}, NumberCase{"-1", -1},
                    NumberCase{"-192", -1}, NumberCase{"0x150", -1}, NumberCase{"0x1AA", -1},
                    NumberCase{"256", -1}, NumberCase{"0400", -1}, NumberCase{"abc", -1}, NumberCase{"", -1},
                    NumberCase{" ", -1}, NumberCase{"0x", -1}, NumberCase{"0xG1", -1},
                    NumberCase{"12abc", -1}, NumberCase{"0x40 ", -1}, NumberCase{"+-1", -1},
                    NumberCase{"++1", -1}, NumberCase{"0x1FFFFFFFF", -1},
                    NumberCase{"99999999999999999999999", -1}));

// cfgFileName points into argv, so the arguments outlive the call.
std::vector<std::string> args;
// Shared with the parse tests, which read the fields Parse filled; Parse resets it before every
// call.
CommandLine command;

// The arguments are moved into the file-scope vector before their data() pointers are taken, so
// the pointers stay valid after Parse returns.
ParseResult Parse(std::vector<std::string> arguments) {
    command = CommandLine{};
    args = std::move(arguments);
    // argv[0] is the program name, as main receives it, so the option is at index 1.
    args.insert(args.begin(), "korv47xx");
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    // The terminating null matches the layout of main's argv.
    argv.push_back(nullptr);
    return ParseCommandLine(static_cast<int>(args.size()), argv.data(), command);
}

struct ParseCase {
    std::vector<std::string> args;
    ParseResult result;
    // The option field is compared with the matched row's option text, which is written
    // upper-case.
    const char* option; // of the row matched; null: none
};

void PrintTo(const ParseCase& c, std::ostream* os) {
    for (const std::string& a : c.args) {
        *os << a << ' ';
    }
}

class ParseTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, RecognisesAndChecks) {
    const ParseCase& c = GetParam();
    std::string shown;
    for (const auto& a : c.args) {
        shown += a + " ";
    }
    EXPECT_EQ(Parse(c.args), c.result) << shown;
    if (c.option == nullptr) {
        EXPECT_EQ(command.row, nullptr) << shown;
    } else {
        ASSERT_NE(command.row, nullptr) << shown;
        EXPECT_STREQ(command.row->option, c.option) << shown;
    }
}

// One-letter aliases keep the table of cases short.
constexpr auto D = ParseResult::Dispatch;
constexpr auto I = ParseResult::Invalid;
constexpr auto T = ParseResult::TooManyArguments;

// Options match without regard to case. Each option has its own ranges: -RS takes 0x40 to 0x7F,
// -CS addresses 0x40 to 0x74, and -RMR 0x00 to 0x23, and range options need first not above last.
// -CM accepts two, four or six values, refuses one or three as Invalid, and gives TooManyArguments
// for five.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseTest,
    testing::Values(
        ParseCase{{"-test"}, D, "-TEST"}, ParseCase{{"-Test"}, D, "-TEST"},
        ParseCase{{"-TEST", "1"}, I, nullptr}, ParseCase{{"-TEST", "1", "2", "3", "4"}, T, nullptr},
        ParseCase{{"-TESTX"}, I, nullptr}, ParseCase{{"-T"}, I, nullptr},
        ParseCase{{"-dbg_fdc"}, D, "-DBG_FDC"}, ParseCase{{"-bdm"}, D, "-BDM"}, ParseCase{{"-sr"}, D, "-SR"},
        ParseCase{{"-df"}, D, "-DF"}, ParseCase{{"-RS", "0x3F"}, I, nullptr},
        ParseCase{{"-RS", "0x40"}, D, "-RS"}, ParseCase{{"-RS", "0x7F"}, D, "-RS"},
        ParseCase{{"-RS", "0x80"}, I, nullptr}, ParseCase{{"-RS", "abc"}, I, nullptr},
        ParseCase{{"-CS", "0x74", "0x00"}, D, "-CS"}, ParseCase{{"-CS", "0x75", "0x00"}, I, nullptr},
        ParseCase{{"-CS", "0x3F", "0x00"}, I, nullptr}, ParseCase{{"-RM", "0x50", "0x4F"}, I, nullptr},
        ParseCase{{"-RM", "0x50", "0x50"}, D, "-RM"}, ParseCase{{"-RM", "0x3F", "0x50"}, I, nullptr},
        ParseCase{{"-RM", "0x7F", "0x7F"}, D, "-RM"}, ParseCase{{"-RMR", "0x00", "0x23"}, D, "-RMR"},
        ParseCase{{"-RMR", "0x00", "0x24"}, I, nullptr}, ParseCase{{"-DBG_RM", "0x00", "0x7F"}, D, "-DBG_RM"},
        ParseCase{{"-DBG_RM", "0x00", "0x80"}, I, nullptr}, ParseCase{{"-DBG_RM", "abc", "0x10"}, I, nullptr},
        ParseCase{{"-RS", "0x140"}, I, nullptr}, ParseCase{{"-CS", "0x50", "AA"}, I, nullptr},
        ParseCase{{"-CS", "0x50", "09"}, I, nullptr}, ParseCase{{"-CS", "0x150", "0x1AA"}, I, nullptr},
        ParseCase{{"-RS", "-192"}, I, nullptr}, ParseCase{{"-CM", "0x50", "0x01", "0x51", "x"}, I, nullptr},
        ParseCase{{"-SWCRC", "f.cfg", "0x40", "0x74x"}, I, nullptr},
        ParseCase{{"-HWCRC", "0x40", "0x7F"}, D, "-HWCRC"}, ParseCase{{"-HWCRC", "0x41", "0x40"}, I, nullptr},
        ParseCase{{"-HWCRC", "0x40", "0x80"}, I, nullptr}, ParseCase{{"-RM", "0x40", "0x80"}, I, nullptr},
        ParseCase{{"-RMR", "0x23", "0x00"}, I, nullptr}, ParseCase{{"-CS", "0x40", "0xFF"}, D, "-CS"},
        ParseCase{{"-CRC", "f.cfg", "0x40", "0x7F"}, I, nullptr},
        ParseCase{{"-CRC", "f.cfg", "0x40", "0x74"}, D, "-CRC"},
        ParseCase{{"-SWCRC", "f.cfg", "0x40", "0x74"}, D, "-SWCRC"},
        ParseCase{{"-SWCRC", "f.cfg", "0x3F", "0x74"}, I, nullptr}, ParseCase{{"-CF", "any"}, D, "-CF"},
        ParseCase{{"-CM", "0x10"}, I, nullptr}, ParseCase{{"-CM", "0x10", "0x00"}, D, "-CM"},
        ParseCase{{"-CM", "1", "2", "3"}, I, nullptr},
        ParseCase{{"-CM", "1", "2", "3", "4", "5"}, T, nullptr},
        ParseCase{{"-CM", "1", "2", "3", "4", "5", "6"}, D, "-CM"},
        ParseCase{{"-wmr", "0x10", "0x55"}, D, "-WMR"}, ParseCase{{"-WMR", "0xFF", "0x00"}, D, "-WMR"},
        ParseCase{{"-CM", "0xFF", "0x00", "0x00", "0x01"}, D, "-CM"},
        ParseCase{{"-DBG_CM", "0x7E", "0xFF"}, D, "-DBG_CM"},
        ParseCase{{"-DBG_CM", "0x7F", "0x00"}, I, nullptr},
        ParseCase{{"-DBG_CMR", "0x3F", "0x00"}, D, "-DBG_CMR"},
        ParseCase{{"-DBG_CMR", "0x40", "0x00"}, I, nullptr},
        ParseCase{{"-DBG_CMR", "0x10", "0xFF", "0x24", "0x02"}, D, "-DBG_CMR"},
        ParseCase{{"-DBG_CMR", "0x10", "0xFF", "0x40", "0x02"}, I, nullptr},
        ParseCase{{"-H", "x", "y", "z", "w", "v"}, T, nullptr},
        // The production options: a file name each, the help screen nothing.
        ParseCase{{"-VF", "f.cfg"}, D, "-VF"}, ParseCase{{"-vf", "f.cfg"}, D, "-VF"},
        ParseCase{{"-Sf", "f.cfg"}, D, "-SF"}, ParseCase{{"-VF"}, I, nullptr},
        ParseCase{{"-SF", "f.cfg", "0x40"}, I, nullptr}, ParseCase{{"-xh"}, D, "-XH"},
        ParseCase{{"-XH", "1"}, I, nullptr}, ParseCase{{"-lb"}, D, "-LB"},
        ParseCase{{"-LB", "TQ0001A"}, I, nullptr}));

// "0252" is read as octal 0xAA; a file name holding a space stays one argument, and list values
// are stored in order with their count.
TEST(ParseCommandLine, StoresParametersInTheirFields) {
    ASSERT_EQ(Parse({"-CS", "0x50", "0252"}), D);
    EXPECT_EQ(command.address, 0x50);
    EXPECT_EQ(command.data, 0xAA);

    ASSERT_EQ(Parse({"-swcrc", "My File.cfg", "0x41", "0x52"}), D);
    EXPECT_STREQ(command.cfgFileName, "My File.cfg");
    EXPECT_EQ(command.first, 0x41);
    EXPECT_EQ(command.last, 0x52);

    ASSERT_EQ(Parse({"-Dbg_Cmr", "0x10", "0x55", "0x11", "0x66"}), D);
    ASSERT_EQ(command.listCount, 4);
    EXPECT_EQ(command.listValues[0], 0x10);
    EXPECT_EQ(command.listValues[3], 0x66);
}

// 254 values are accepted and counted; 256 are refused as Invalid.
TEST(ParseCommandLine, ListOfMoreThan254ValuesIsRefused) {
    std::vector<std::string> list{"-CM"};
    for (int i = 0; i < 254; ++i) {
        list.push_back("0x41");
    }
    EXPECT_EQ(Parse(list), D);
    EXPECT_EQ(command.listCount, 254);
    list.push_back("0x41");
    list.push_back("0x41");
    EXPECT_EQ(Parse(list), I);
}

// One row per option: the parser takes the first row of an option, so a second would never run.
TEST(CommandTable, EveryOptionHasOneRowAndEveryRowAHandler) {
    std::set<std::string> options;
    for (const Command& c : Commands()) {
        EXPECT_TRUE(options.insert(c.option).second) << c.option;
        EXPECT_NE(c.handler, nullptr) << c.option;
        std::string upper = c.option;
        for (char& ch : upper) {
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        }
        EXPECT_EQ(c.option, upper) << "matched against the upper-cased argument";
        EXPECT_EQ(c.option[0], '-');
    }
}

} // namespace
