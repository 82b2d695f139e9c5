// Loading a CFG file for a command: the reading within its limits, what is shown (the echo escaped,
// the refusals), the extraction file (its place, its temporary file, the per-user data folder when the
// CFG file's folder cannot be written), and the commands' entry with its question. The parse of the
// text itself is cfg_file_test.cpp.
#include "cfg/cfg_load.h"

#include "cfg_test_support.h"
#include "common/console.h"
#include "frontend/command_frame.h"
#include "param_name.h"
#include "platform/files.h"
#include "platform/interruptions.h"
#include "temporary_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using cfgtest::Outcome;
using Table = std::vector<std::pair<int, int>>;

const std::string extractionCompleted = " \n[Registers] CFG file section extraction completed \n";
const std::string checksStarted = " \n[Registers] CFG file section values exception check started \n \n";
const std::string clean = "[Registers] CFG file section values check result: no Exceptions found\n";

class CfgFileTest : public testing::Test {
  protected:
    Outcome Load(const std::string& name) { return cfgtest::Load(name, cfg, &load); }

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
    CfgLoad load;
};

std::string Misread(const std::string& name, int number, const std::string& text) {
    return "Can't use input file " + name + ": line " + std::to_string(number) + ", \"" + text +
           "\", is not a register line such as 0x40=0x0A (two hexadecimal digits of address, a hexadecimal "
           "value up to 0xFF)\n";
}

std::string Problem(const std::string& extractionPath) {
    return "Problem detected in CFG [Registers] file. Check it again please  " + extractionPath + "\n";
}

// ---------------------------------------------------------------------------------------------
// What each way of ending shows and leaves: the echo in the file's order, escaped; the refusals
// naming the extraction file; the extraction file only for an accepted file.

struct ShownCase {
    const char* name;
    std::string content;
    bool accepted;
    std::string echo; // standard output after the extraction line (an accepted file: its start)
    // Standard error, {file} standing for the CFG file's name and {extraction} for the extraction
    // file's path (an accepted file: its start)
    std::string err;
    std::string extraction = {}; // the extraction file afterwards, if accepted
};

void PrintTo(const ShownCase& c, std::ostream* os) {
    *os << c.name;
}

const std::vector<ShownCase> shownCases = {
    {"AcceptedInAnyOrder", "[Registers]\n0x42=0x0C\n0x40=0x0A\n0x41=0x0B\n[Options]\nChip=TQ4701\n", true,
     "CFG ADDRESS 0x42=0x0C\nCFG ADDRESS 0x40=0x0A\nCFG ADDRESS 0x41=0x0B\nCFG File for TQ4701 detected \n",
     extractionCompleted + checksStarted, "42 0C\n40 0A\n41 0B\n"},
    {"NoRegistersSection", "[registers]\n0x40=0x0A\n[Options]\n", false, "",
     "Can't find [Registers] section in {extraction}\n"},
    {"NoOptionsSection", "[Registers]\n0x40=0x0A\n", false, "CFG ADDRESS 0x40=0x0A\n",
     "Can't find [Options] section in {extraction}\n"},
    {"RepeatedAddress", "[Registers]\n0x40=0x01\n0x41=0x02\n0x41=0x03\n[Options]\n", false,
     "CFG ADDRESS 0x40=0x01\nCFG ADDRESS 0x41=0x02\nCFG ADDRESS 0x41=0x03\n", "{problem}"},
    {"EveryRefusedLineIsNamed", "; two bad lines\n[Registers]\n0x40=0xG1\n0x41=0x02\n0x42=-0x1\n[Options]\n",
     false, "CFG ADDRESS 0x40=0xG1\nCFG ADDRESS 0x41=0x02\nCFG ADDRESS 0x42=-0x1\n",
     "{line 3 0x40=0xG1}{line 5 0x42=-0x1}{problem}"},
    {"ControlBytesOfARefusedLineAreShownEscaped", "[Registers]\n0x40=0x0A\x1b[0m\n[Options]\n", false,
     "CFG ADDRESS 0x40=0x0A\\x1B[0m\n", "{line 2 0x40=0x0A\\x1B[0m}{problem}"},
    // Read by position as 0x40=0x06, as ever; its echo can no longer hide the lines after it.
    // Lines of any length read as any other; a file ended by carriage returns alone is one line.
    {"LongCommentLine", "; " + std::string(1000, 'x') + "\n[Registers]\n0x40=0x0A\n[Options]\n", true,
     "CFG ADDRESS 0x40=0x0A\n", extractionCompleted + checksStarted, "40 0A\n"},
    {"LongRunOfLeadingZeros", "[Registers]\n0x40=0x" + std::string(1000, '0') + "A\n[Options]\n", true,
     "CFG ADDRESS 0x40=0x" + std::string(1000, '0') + "A\n", extractionCompleted + checksStarted,
     "40 " + std::string(1000, '0') + "A\n"},
    {"CarriageReturnsAloneMakeOneLine", "[Registers]\r0x40=0x0A\r[Options]\r" + std::string(500, ' '), false,
     "", "Can't find [Registers] section in {extraction}\n"},
    {"EscapeSequenceReadByPositionIsEchoedEscaped", "[Registers]\n\x1b[40;8m06\n0x41=0x07\n[Options]\n", true,
     "CFG ADDRESS \\x1B[40;8m06\nCFG ADDRESS 0x41=0x07\n", extractionCompleted + checksStarted,
     "40 06\n41 07\n"},
};

// The case's standard error for the file: {extraction}, {problem} and {line N text} replaced.
std::string ExpectedErr(const std::string& pattern, const std::string& name, const std::string& extraction) {
    std::string text;
    for (size_t pos = 0; pos < pattern.size();) {
        if (pattern[pos] != '{') {
            text += pattern[pos++];
            continue;
        }
        const size_t end = pattern.find('}', pos);
        const std::string key = pattern.substr(pos + 1, end - pos - 1);
        if (key == "extraction") {
            text += extraction;
        } else if (key == "problem") {
            text += Problem(extraction);
        } else {
            const size_t blank = key.find(' ', 5);
            text += Misread(name, std::stoi(key.substr(5, blank - 5)), key.substr(blank + 1));
        }
        pos = end + 1;
    }
    return text;
}

class ShownTable : public CfgFileTest, public testing::WithParamInterface<ShownCase> {};

TEST_P(ShownTable, ShowsTheFileAndKeepsItsExtractionOnlyOnceAccepted) {
    const ShownCase& c = GetParam();
    const std::string name = Put("f.cfg", c.content);
    const Outcome o = Load(name);
    const std::string err = ExpectedErr(c.err, name, Beside(name));
    EXPECT_EQ(o.result, c.accepted ? 1 : 0);
    if (c.accepted) {
        EXPECT_EQ(o.out.substr(0, Header(name).size() + c.echo.size()), Header(name) + c.echo);
        EXPECT_EQ(o.err.substr(0, err.size()), err);
    } else {
        EXPECT_EQ(o.out, Header(name) + c.echo);
        EXPECT_EQ(o.err, err);
    }
    EXPECT_EQ(Extraction(), c.accepted ? c.extraction : "<missing>");
    EXPECT_TRUE(TemporaryFilesIn(folder.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Table, ShownTable, testing::ValuesIn(shownCases), ParamName());

TEST_F(CfgFileTest, TheValueReportEndsTheLoadAndSaysWhetherRulesBroke) {
    const Outcome o = Load(Put("f.cfg", cfgtest::CfgText(cfgtest::DefaultImage(), "TQ4702")));
    EXPECT_EQ(o.result, 1);
    EXPECT_FALSE(load.rulesBroken);
    EXPECT_EQ(o.err, extractionCompleted + checksStarted + clean);
    EXPECT_EQ(cfg.cfgFileName, folder.Name("f.cfg"));

    std::vector<uint8_t> values = cfgtest::DefaultImage();
    values[6] = 0x01; // no under-voltage protection
    const std::string name = Put("g.cfg", cfgtest::CfgText(values, "TQ4702"));
    const Outcome broken = Load(name);
    EXPECT_EQ(broken.result, 1);
    EXPECT_TRUE(load.rulesBroken);
    EXPECT_EQ(broken.err, extractionCompleted + checksStarted +
                              "WARNING : The battery has no under-voltage protection set.\n"
                              "Exceptions Found in " +
                              name + "\n");
    // No question: whether to go on is the command's.
    EXPECT_EQ(broken.out.substr(broken.out.size() - 2), "\n\n");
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
// The register line count: nothing is written for a file with more lines than the EEPROM has bytes.

const std::string tooMany = ": more than 64 register lines in its [Registers] section (the EEPROM holds 64 "
                            "bytes, 0x40 to 0x7F)\n";

TEST_F(CfgFileTest, MoreThanSixtyFourRegisterLinesAreRefusedBeforeAnythingIsWritten) {
    cfgtest::WriteFile(folder.path() / cfgExtractionFileName, "old\n");
    const std::string name =
        Put("f.cfg", "[Registers]\n" + cfgtest::RegisterLines(0x40, 0x80) + "[Options]\nChip=TQ4702\n");
    const Outcome o = Load(name);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "Can't use input file " + name + tooMany);
    EXPECT_EQ(Extraction(), "old\n");
}

// ---------------------------------------------------------------------------------------------
// Its own extraction file, links, and bad files.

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

TEST_F(CfgFileTest, CtrlZDoesNotEndTheFile) {
    const Outcome o = Load(Put("f.cfg", "\x1a note\n" + validCfg));
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(cfg.model, ChipModel::TQ4702);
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
// Bounded input: a file over its limit is refused before anything is written.

std::string SizeRefusal(const std::string& name, unsigned long long size) {
    return "Can't use input file " + name + ": " + std::to_string(size) +
           " bytes, more than the 1 MiB (1048576 bytes) a CFG file may hold\n";
}

// validCfg, then one comment line without a line end, `size` bytes in all: a line may fill the file.
std::string PaddedCfg(size_t size) {
    return validCfg + ";" + std::string(size - validCfg.size() - 1, 'x');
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
// The commands' entry: how loading ends for each kind of command, the question where a rule broke.

// A CFG file, clean or breaking one rule (no under-voltage protection).
std::string CfgOf(bool breaksRule) {
    std::vector<uint8_t> values = cfgtest::DefaultImage();
    if (breaksRule) {
        values[6] = 0x01;
    }
    return cfgtest::CfgText(values, "TQ4702");
}

const std::string question = " Do you really want to proceed (1 = Yes / 0 = No) ? \n";
const char* const cancelled = "Operation cancelled.\n";

class CommandCfgTest : public CfgFileTest {
  protected:
    // LoadCommandCfg of the file, answering with `input`; the result is 1 when the command goes on.
    // `left` gets what the input holds afterwards, as the next question would read it.
    Outcome LoadForCommand(const std::string& name, OnBrokenRules onBrokenRules, const std::string& input) {
        record = RunRecord{};
        status = -1;
        return cfgtest::Capture(
            [&] {
                const bool goesOn = LoadCommandCfg(name.c_str(), onBrokenRules, cfg, record, status);
                left = console::ReadAnswer();
                return goesOn ? 1 : 0;
            },
            input);
    }
    RunRecord record;
    int status = -1;
    int left = 0;
};

struct EntryCase {
    const char* name;
    bool breaksRule;
    OnBrokenRules onBrokenRules;
    const char* answer;
    bool goesOn;
    bool asked;
};

void PrintTo(const EntryCase& c, std::ostream* os) {
    *os << c.name;
}

class EntryTable : public CommandCfgTest, public testing::WithParamInterface<EntryCase> {};

TEST_P(EntryTable, AsksOnlyWhereARuleBrokeAndTheCommandAsks) {
    const EntryCase& c = GetParam();
    const std::string name = Put("f.cfg", CfgOf(c.breaksRule));
    const Outcome o = LoadForCommand(name, c.onBrokenRules, std::string(c.answer) + "\n");
    EXPECT_EQ(o.result, c.goesOn ? 1 : 0);
    EXPECT_EQ(o.err.find(question) != std::string::npos, c.asked);
    EXPECT_EQ(o.err.find("Exceptions Found in " + name + "\n") != std::string::npos, c.breaksRule);
    EXPECT_EQ(cfg.cfgPairCount, 53);
    // Loaded whatever the answer: the extraction file is in place before the question.
    EXPECT_EQ(Extraction().substr(0, 6), "40 06\n");
    if (c.goesOn) {
        EXPECT_EQ(record.outcome, RunOutcome::Unset);
    } else {
        EXPECT_EQ(record.outcome, RunOutcome::Cancelled);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(o.out.substr(o.out.size() - std::string(cancelled).size()), cancelled);
    }
    // Unasked, the answer is left for whoever reads the input next.
    EXPECT_EQ(left, c.asked ? -1 : c.answer[0]);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EntryTable,
    testing::Values(EntryCase{"CleanAsk", false, OnBrokenRules::Ask, "0", true, false},
                    EntryCase{"BrokenAskYes", true, OnBrokenRules::Ask, "1", true, true},
                    EntryCase{"BrokenAskNo", true, OnBrokenRules::Ask, "0", false, true},
                    EntryCase{"BrokenOffTheChipYes", true, OnBrokenRules::AskOffTheChip, "y", true, true},
                    EntryCase{"BrokenOffTheChipNo", true, OnBrokenRules::AskOffTheChip, "0", false, true},
                    EntryCase{"BrokenReportOnly", true, OnBrokenRules::Report, "0", true, false}),
    ParamName());

TEST_F(CommandCfgTest, ARefusedFileIsRefusedWhateverTheQuestion) {
    for (OnBrokenRules mode : {OnBrokenRules::Ask, OnBrokenRules::AskOffTheChip, OnBrokenRules::Report}) {
        const Outcome o = LoadForCommand(Put("bad.cfg", "[Registers]\n0x40=0x0A\n"), mode, "1\n");
        EXPECT_EQ(o.result, 0);
        EXPECT_EQ(record.outcome, RunOutcome::Refused);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(o.err.find(question), std::string::npos);
    }
}

// Only a clear yes proceeds: a hurried "n", a stray key or a script without input cancels.
TEST_F(CommandCfgTest, OnlyOneOrYesProceeds) {
    const std::string name = Put("f.cfg", CfgOf(true));
    for (const char* answer : {"1\n", "y\n", "Y", "yes\n", "10\n", " 1\n", "\n\n \t1\n"}) {
        const Outcome o = LoadForCommand(name, OnBrokenRules::Ask, answer);
        EXPECT_EQ(o.result, 1) << answer;
        EXPECT_EQ(o.out.find(cancelled), std::string::npos) << answer;
    }
    for (const char* answer : {"0\n", "n\n", "N", "2\n", "x\n", " 0\n", "", "\n \n"}) {
        const Outcome o = LoadForCommand(name, OnBrokenRules::Ask, answer);
        EXPECT_EQ(o.result, 0) << answer;
        EXPECT_EQ(o.out.substr(o.out.size() - 23), "\n\n" + std::string(cancelled)) << answer;
        EXPECT_EQ(o.err.substr(o.err.size() - question.size()), question) << answer;
    }
}

TEST_F(CommandCfgTest, ZeroOneLeavesTheOneForALaterQuestion) {
    const std::string name = Put("f.cfg", CfgOf(true));
    bool first = true;
    const Outcome o = cfgtest::Capture(
        [&] {
            first = LoadCommandCfg(name.c_str(), OnBrokenRules::Ask, cfg, record, status);
            const bool second = LoadCommandCfg(name.c_str(), OnBrokenRules::Ask, cfg, record, status);
            left = console::ReadAnswer();
            return second ? 1 : 0;
        },
        "01\n");
    EXPECT_FALSE(first);
    EXPECT_EQ(o.result, 1); // the "1" left on the line answers the second question
    EXPECT_EQ(left, -1);    // the line end is skipped, then the end of input
}

// Ctrl-C while the question waits: the answer reads as the end of input. A chip command stops as
// interrupted, with the interrupted line alone, as at -CF's model question; -SWCRC, which never opens
// the bridge, ends as cancelled.
TEST_F(CommandCfgTest, AnInterruptionAtTheQuestion) {
    const std::string name = Put("f.cfg", CfgOf(true));
    const std::string interrupted =
        "Interrupted: no EEPROM byte was written; the command stopped before its next step\n";
    struct {
        OnBrokenRules mode;
        bool goesOn;
        bool stopsAsInterrupted; // else ends with 1, or goes on
        std::string tail;
    } const cases[] = {
        {OnBrokenRules::Ask, false, true, "\n\n" + interrupted},
        {OnBrokenRules::AskOffTheChip, false, false, std::string("\n\n") + cancelled},
        {OnBrokenRules::Report, true, false, "\n\n"},
    };
    for (const auto& c : cases) {
        platform::NoteInterruption(SIGINT);
        const Outcome o = LoadForCommand(name, c.mode, "");
        const int interruptedStatus = platform::InterruptedStatus();
        platform::NoteInterruption(0);
        EXPECT_EQ(o.result, c.goesOn ? 1 : 0);
        EXPECT_EQ(status, c.stopsAsInterrupted ? interruptedStatus : c.goesOn ? -1 : 1);
        ASSERT_GE(o.out.size(), c.tail.size());
        EXPECT_EQ(o.out.substr(o.out.size() - c.tail.size()), c.tail);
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

// ---------------------------------------------------------------------------------------------
// A CFG file in a folder its user cannot write (a read-only share): the extraction file goes into
// the per-user data folder. Root writes anywhere, so as root the load runs in a child process as
// nobody; the folders are made so that nobody can read the files and write the data folder, under
// /tmp, which nobody reaches wherever TMPDIR lies.

#ifndef _WIN32
constexpr uid_t nobody = 65534;

// The call's result, the call run by a user without the right to write a folder of mode 0555.
int AsUserWithoutRights(const std::function<int()>& call) {
    if (geteuid() != 0) {
        return call();
    }
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    if (child == 0) {
        int result = 100;
        if (setgid(nobody) == 0 && setuid(nobody) == 0) {
            result = call();
        }
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(result);
    }
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ReadOnlyShareTest : public CfgFileTest {
  protected:
    void SetUp() override {
        share = reachable.path() / "share";
        data = reachable.path() / "data";
        std::filesystem::create_directory(share);
        std::filesystem::create_directory(data);
        chmod(reachable.path().c_str(), 0755);
        chmod(data.c_str(), 0777);
        for (const char* name : {"XDG_DATA_HOME", "HOME"}) {
            const char* value = std::getenv(name);
            saved.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
        }
        setenv("XDG_DATA_HOME", data.c_str(), 1);
    }
    void TearDown() override {
        // The folder is removed with its content.
        chmod(share.c_str(), 0755);
        chmod(data.c_str(), 0755);
        for (const auto& [name, value] : saved) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
    }
    // Lays down the CFG file in the share, which then takes no new file.
    std::string PutInShare(const std::string& content) {
        cfgtest::WriteFile(share / "golden.cfg", content);
        chmod((share / "golden.cfg").c_str(), 0644);
        chmod(share.c_str(), 0555);
        return (share / "golden.cfg").string();
    }
    Outcome LoadWithoutRights(const std::string& name) {
        return cfgtest::Capture(
            [&] { return AsUserWithoutRights([&] { return LoadCfgFile(name.c_str(), cfg).loaded; }); });
    }
    std::string Goes() const {
        return "eeprom_write.txt goes to " + data.string() + " (" + share.string() +
               " cannot be written: Permission denied)\n";
    }

    cfgtest::TempFolder reachable{"/tmp"};
    std::filesystem::path share;
    std::filesystem::path data;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_F(ReadOnlyShareTest, TheExtractionFileGoesToTheDataFolderAndOneLineSaysWhere) {
    const std::string name = PutInShare("[Registers]\n0x40=0x0A\n0x41=0x0B\n[Options]\n");
    const Outcome o = LoadWithoutRights(name);
    EXPECT_EQ(o.result, 1) << o.err;
    EXPECT_EQ(o.out.substr(0, Header(name).size() + 44),
              Header(name) + "CFG ADDRESS 0x40=0x0A\nCFG ADDRESS 0x41=0x0B\n");
    EXPECT_EQ(o.err.substr(0, Goes().size() + extractionCompleted.size()), Goes() + extractionCompleted);
    EXPECT_EQ(cfgtest::ReadTextFile(data / cfgExtractionFileName), "40 0A\n41 0B\n");
    EXPECT_FALSE(std::filesystem::exists(share / cfgExtractionFileName));
    EXPECT_TRUE(TemporaryFilesIn(data).empty());
}

TEST_F(ReadOnlyShareTest, ARefusedFileNamesTheExtractionFileInTheDataFolderAndLeavesItAsItWas) {
    cfgtest::WriteFile(data / cfgExtractionFileName, "the last accepted run\n");
    chmod((data / cfgExtractionFileName).c_str(), 0666);
    const std::string name = PutInShare("[Registers]\n0x40=0x0A\n");
    const Outcome o = LoadWithoutRights(name);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.out, Header(name) + "CFG ADDRESS 0x40=0x0A\n");
    EXPECT_EQ(o.err,
              Goes() + "Can't find [Options] section in " + (data / cfgExtractionFileName).string() + "\n");
    EXPECT_EQ(cfgtest::ReadTextFile(data / cfgExtractionFileName), "the last accepted run\n");
    EXPECT_TRUE(TemporaryFilesIn(data).empty());
}

TEST_F(ReadOnlyShareTest, WhenNeitherFolderTakesItTheRefusalSaysWhy) {
    const std::string name = PutInShare("[Registers]\n0x40=0x0A\n[Options]\n");
    chmod(data.c_str(), 0555);
    const std::string refusal = "Can't open output file eeprom_write.txt\nCan't create eeprom_write.txt in " +
                                share.string() + ": Permission denied, nor in the per-user data folder ";
    Outcome o = LoadWithoutRights(name);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, refusal + data.string() + ": Permission denied\n");

    unsetenv("XDG_DATA_HOME");
    unsetenv("HOME");
    o = LoadWithoutRights(name);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.err, refusal.substr(0, refusal.size() - 1) + ": there is none\n");
    EXPECT_TRUE(std::filesystem::is_empty(data));
}
#endif

} // namespace
