// The per-run log: its CSV line from what a run recorded, and the files under it (one whole line per
// append, a header only in a new file, a file that takes no line).
#include "records/run_log.h"

#include "capture.h"
#include "cfg_test_support.h"
#include "param_name.h"
#include "platform/append_files.h"
#include "platform/clock.h"
#include "platform/saving.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#include <string>
#include <vector>

namespace {

RunRecord Found(ChipModel model, uint8_t address) {
    RunRecord record;
    record.bridgeSerial = "TQ0001A";
    record.chipModel = model;
    record.slaveAddress = address;
    return record;
}

RunRecord WithCrcs(RunRecord record, uint16_t file, bool chipKnown, uint16_t chip) {
    record.fileCrcKnown = true;
    record.fileCrc = file;
    record.chipCrcKnown = chipKnown;
    record.chipCrc = chip;
    return record;
}

RunRecord FromBridge(const char* serial) {
    RunRecord record;
    record.bridgeSerial = serial;
    return record;
}

RunRecord Because(RunRecord record, RunOutcome outcome) {
    record.outcome = outcome;
    return record;
}

// The line of a log started before the part's serial was recorded: the columns every log has.
std::string OldestLine(const char* time, const char* commandLine, const char* cfgFileName,
                       const RunRecord& record, int status) {
    const RunFacts facts{time, commandLine, cfgFileName, "program", "a red line", status};
    return RunLogLine(MakeRunRow({"id", "st", "p"}, facts, record), oldestLogColumns);
}

struct LineCase {
    const char* name;
    RunRecord record;
    const char* cfgFileName;
    int status;
    const char* fields; // the line after the time and the command line
};

class RunLogLineTest : public testing::TestWithParam<LineCase> {};

TEST_P(RunLogLineTest, OneFieldPerColumn) {
    const LineCase& c = GetParam();
    EXPECT_EQ(OldestLine("2024-03-05T14:07:09Z", "korv47xx -X", c.cfgFileName, c.record, c.status),
              std::string("2024-03-05T14:07:09Z,korv47xx -X,") + c.fields);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RunLogLineTest,
    testing::Values(
        LineCase{"Verified", WithCrcs(Found(ChipModel::TQ4702, 0x1B), 0x5082, true, 0x5082), "a.cfg", 0,
                 "TQ0001A,TQ4702,0x1b,a.cfg,0x5082,0x5082,0,ok"},
        // Status 0 is ok whatever was noted on the way (a question answered yes, say).
        LineCase{"StatusZeroIsOk", Because(Found(ChipModel::TQ4700, 0), RunOutcome::Mismatch), nullptr, 0,
                 "TQ0001A,TQ4700,0x00,,,,0,ok"},
        LineCase{
            "Mismatch",
            Because(WithCrcs(Found(ChipModel::TQ4703, 0x7F), 0x0001, true, 0xFFFF), RunOutcome::Mismatch),
            "b.cfg", 1, "TQ0001A,TQ4703,0x7f,b.cfg,0x0001,0xffff,1,mismatch"},
        LineCase{"NoChipCrc",
                 Because(WithCrcs(Found(ChipModel::TQ4701, 0x1B), 0x5082, false, 0), RunOutcome::Error),
                 "c.cfg", 1, "TQ0001A,TQ4701,0x1b,c.cfg,0x5082,,1,error"},
        LineCase{"UnknownModel", Found(ChipModel::Unknown, 0x20), nullptr, 0, "TQ0001A,unknown,0x20,,,,0,ok"},
        LineCase{"NoBridge", Because(RunRecord{}, RunOutcome::NoBridge), nullptr, 1, ",,,,,,1,no-bridge"},
        LineCase{"NoChip", Because(Found(ChipModel::None, 0), RunOutcome::NoChip), nullptr, 1,
                 "TQ0001A,,,,,,1,no-chip"},
        LineCase{"Cancelled", Because(Found(ChipModel::TQ4702, 0x1B), RunOutcome::Cancelled), "d.cfg", 1,
                 "TQ0001A,TQ4702,0x1b,d.cfg,,,1,cancelled"},
        LineCase{"Refused", Because(RunRecord{}, RunOutcome::Refused), "e.cfg", 1, ",,,e.cfg,,,1,refused"},
        LineCase{"Interrupted", Because(Found(ChipModel::TQ4702, 0x1B), RunOutcome::Interrupted), nullptr, 1,
                 "TQ0001A,TQ4702,0x1b,,,,1,interrupted"},
        LineCase{"NothingRecorded", RunRecord{}, nullptr, 1, ",,,,,,1,error"},
        LineCase{"QuotedFields", Found(ChipModel::TQ4702, 0x1B), "My \"bench\", v2.cfg", 0,
                 "TQ0001A,TQ4702,0x1b,\"My \"\"bench\"\", v2.cfg\",,,0,ok"},
        // Control characters are escaped as on the console: a `tail -f` of the log obeys none of them.
        LineCase{"LineEndInAName", RunRecord{}, "a\nb.cfg", 1, ",,,a\\x0Ab.cfg,,,1,error"},
        LineCase{"EscapeSequenceInASerial",
                 FromBridge("\x1b]0;x\x07"
                            "A\xc2\x9b"),
                 nullptr, 1, "\\x1B]0;x\\x07A\\xC2\\x9B,,,,,,1,error"},
        // What a spreadsheet would run as a formula starts with a ' and reads as text.
        LineCase{"FormulaAsFileName", RunRecord{}, "=HYPERLINK(\"http://x/\",\"open\")", 1,
                 ",,,\"'=HYPERLINK(\"\"http://x/\"\",\"\"open\"\")\",,,1,error"},
        LineCase{"PlusSerial", FromBridge("+41-1"), nullptr, 1, "'+41-1,,,,,,1,error"},
        LineCase{"MinusFileName", RunRecord{}, "-1+1.cfg", 1, ",,,'-1+1.cfg,,,1,error"},
        LineCase{"AtSerial", FromBridge("@SUM(A1)"), nullptr, 1, "'@SUM(A1),,,,,,1,error"},
        LineCase{"TabSerial", FromBridge("\t=1"), nullptr, 1, "'\t=1,,,,,,1,error"},
        LineCase{"CarriageReturnFileName", RunRecord{}, "\r=1.cfg", 1, ",,,\\x0D=1.cfg,,,1,error"},
        LineCase{"SignsAfterTheStartStay", FromBridge("A=B+C"), "a-b@c.cfg", 1,
                 "A=B+C,,,a-b@c.cfg,,,1,error"}),
    ParamName());

TEST(RunLogTest, TheCommandLineKeepsEachArgumentRecognisable) {
    std::vector<std::string> arguments{"korv47xx", "-CF", "D:\\My Folder\\a.cfg", "", "x,y"};
    std::vector<char*> argv;
    for (std::string& a : arguments) {
        argv.push_back(a.data());
    }
    const std::string text = CommandLineText(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(text, "korv47xx -CF \"D:\\My Folder\\a.cfg\" \"\" x,y");
    EXPECT_EQ(CsvField(text), "\"korv47xx -CF \"\"D:\\My Folder\\a.cfg\"\" \"\"\"\" x,y\"");
    EXPECT_EQ(OldestLine("t", "korv47xx -CF \x1b[2Ja.cfg", nullptr, RunRecord{}, 1),
              "t,korv47xx -CF \\x1B[2Ja.cfg,,,,,,,1,error");
}

// Each release's header names the columns of its lines; a new column only ever comes last, so that
// a log an earlier release started keeps a header that matches its lines.
TEST(RunLogTest, TheHeaderNamesTheColumnsOfEveryLine) {
    const std::string oldest = "time_utc,command_line,bridge_serial,chip_model,slave_address,cfg_file,"
                               "file_crc,chip_crc,exit_status,outcome";
    EXPECT_EQ(RunLogHeader(oldestLogColumns), oldest);
    EXPECT_EQ(RunLogHeader(oldestLogColumns + 1), oldest + ",part_serial");
    EXPECT_EQ(RunLogHeader(RunLogColumnCount()), oldest + ",part_serial,station,job,reason");
    RunRecord record = Found(ChipModel::TQ4702, 0x1B);
    record.outcome = RunOutcome::NoChip;
    const RunRow row =
        MakeRunRow({"id", "LINE-2", "P7"}, {"t", "c", "f", "program", "no chip, at 0x1b", 1}, record);
    for (size_t columns = oldestLogColumns; columns <= RunLogColumnCount(); ++columns) {
        const std::string header = RunLogHeader(columns);
        const std::string line = RunLogLine(row, columns);
        // The reason's comma is quoted: one field.
        const size_t quoted = columns == RunLogColumnCount() ? 1 : 0;
        EXPECT_EQ(std::count(header.begin(), header.end(), ','),
                  std::count(line.begin(), line.end(), ',') - static_cast<long>(quoted))
            << line;
    }
    EXPECT_EQ(RunLogLine(row, RunLogColumnCount()),
              "t,c,TQ0001A,TQ4702,0x1b,f,,,1,no-chip,P7,LINE-2,program,\"no chip, at 0x1b\"");
}

// The reason is the run's failure in its own words: a run that ended with 0 has none, whatever red
// line it printed on the way (a question answered, a record kept).
TEST(RunLogTest, OnlyAFailedRunHasAReason) {
    const RunRow passed = MakeRunRow({"id", "st", ""}, {"t", "c", nullptr, "verify", "warned", 0}, {});
    const RunRow failed = MakeRunRow({"id", "st", ""}, {"t", "c", nullptr, "verify", "", 1}, {});
    EXPECT_EQ(RunLogLine(passed, RunLogColumnCount()), "t,c,,,,,,,0,ok,,st,verify,");
    EXPECT_EQ(RunLogLine(failed, RunLogColumnCount()), "t,c,,,,,,,1,error,,st,verify,");
}

// A log keeps the columns of the release that started it; an unknown first line (a file just made by
// another run, today's header) takes them all.
TEST(RunLogTest, ALogKeepsTheColumnsItWasStartedWith) {
    const RunRow row = MakeRunRow({"id", "ST", "P1"}, {"t", "c", nullptr, "dump", "", 0}, RunRecord{});
    for (size_t columns = oldestLogColumns; columns <= RunLogColumnCount() + 1; ++columns) {
        cfgtest::TempFolder folder;
        RunSettings settings;
        settings.runLog = "log.csv";
        settings.runLogPath = folder.path() / "log.csv";
        const std::string first =
            columns <= RunLogColumnCount() ? RunLogHeader(columns) : RunLogHeader(oldestLogColumns) + ",x";
        cfgtest::WriteFile(settings.runLogPath, first + "\n");
        RunLog log;
        ASSERT_EQ(OpenRunLog(log, settings), 1);
        ASSERT_EQ(FinishRunLog(log, row, 0), 0);
        const size_t kept = std::min(columns, RunLogColumnCount());
        EXPECT_EQ(cfgtest::ReadTextFile(settings.runLogPath), first + "\n" + RunLogLine(row, kept) + "\n")
            << first;
    }
    cfgtest::TempFolder folder;
    RunSettings settings;
    settings.runLog = "new.csv";
    settings.runLogPath = folder.path() / "new.csv";
    RunLog log;
    ASSERT_EQ(OpenRunLog(log, settings), 1);
    ASSERT_EQ(FinishRunLog(log, row, 0), 0);
    EXPECT_EQ(cfgtest::ReadTextFile(settings.runLogPath),
              RunLogHeader(RunLogColumnCount()) + "\n" + RunLogLine(row, RunLogColumnCount()) + "\n");
}

TEST(RunLogTest, TheTimeIsUtcIso8601ToTheMillisecond) {
    const std::string time = platform::UtcTimestamp();
    EXPECT_TRUE(cfgtest::HasShape(time, "9999-99-99T99:99:99.999Z")) << time;
    EXPECT_GE(time.substr(0, 4), "2024");
}

// ---- The files under the log

TEST(AppendFileTest, CreatedOnceThenAppendedLineByLine) {
    cfgtest::TempFolder folder;
    const std::filesystem::path path = folder.path() / "log.csv";
    bool created = false;
    platform::AppendFile first = platform::OpenAppendFile(path, created);
    ASSERT_NE(first, platform::noAppendFile);
    EXPECT_TRUE(created);
    // A second program opens the same file meanwhile: it did not create it, and lines never mix.
    platform::AppendFile second = platform::OpenAppendFile(path, created);
    ASSERT_NE(second, platform::noAppendFile);
    EXPECT_FALSE(created);
    EXPECT_TRUE(platform::AppendLine(first, "one"));
    EXPECT_TRUE(platform::AppendLine(second, "two"));
    EXPECT_TRUE(platform::AppendLine(first, "three"));
    platform::CloseAppendFile(first);
    platform::CloseAppendFile(second);
    EXPECT_EQ(cfgtest::ReadTextFile(path), "one\ntwo\nthree\n");
}

TEST(AppendFileTest, AFolderIsNoLog) {
    cfgtest::TempFolder folder;
    bool created = true;
    EXPECT_EQ(platform::OpenAppendFile(folder.path(), created), platform::noAppendFile);
    EXPECT_EQ(platform::OpenAppendFile(folder.path() / "missing" / "log.csv", created),
              platform::noAppendFile);
}

#ifndef _WIN32
// Only a regular file is a log: a link is never appended through (someone else's folder), and a device
// or a FIFO keeps no record.
TEST(AppendFileTest, OnlyARegularFileIsALog) {
    cfgtest::TempFolder folder;
    const std::filesystem::path victim = folder.path() / "victim";
    cfgtest::WriteFile(victim, "keep\n");
    std::filesystem::create_symlink(victim, folder.path() / "link.csv");
    std::filesystem::create_symlink(folder.path() / "missing.csv", folder.path() / "dangling.csv");
    ASSERT_EQ(mkfifo((folder.path() / "fifo.csv").c_str(), 0600), 0);
    for (const std::filesystem::path& path :
         {folder.path() / "link.csv", folder.path() / "dangling.csv", folder.path() / "fifo.csv",
          std::filesystem::path("/dev/full")}) {
        bool created = false;
        EXPECT_EQ(platform::OpenAppendFile(path, created), platform::noAppendFile) << path;
    }
    EXPECT_EQ(cfgtest::ReadTextFile(victim), "keep\n");
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "missing.csv"));
}

// Each line goes out in one write, so the lines of stations sharing a log never mix: a socket that
// keeps write boundaries (one message per write) receives the line and its line end as one message.
TEST(AppendFileTest, EachLineGoesOutInOneWrite) {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends), 0);
    EXPECT_TRUE(platform::AppendLine(ends[0], "one,two"));
    EXPECT_TRUE(platform::AppendLine(ends[0], "three"));
    char message[64];
    const ssize_t first = recv(ends[1], message, sizeof message, 0);
    EXPECT_EQ(std::string(message, first > 0 ? static_cast<size_t>(first) : 0), "one,two\n");
    const ssize_t second = recv(ends[1], message, sizeof message, 0);
    EXPECT_EQ(std::string(message, second > 0 ? static_cast<size_t>(second) : 0), "three\n");
    close(ends[0]);
    close(ends[1]);
}

// A log that opens but takes no line (a full disk): the run says so and ends with 1.
TEST(AppendFileTest, ALineTheLogDoesNotTakeFailsTheRun) {
    cfgtest::TempFolder folder;
    const std::filesystem::path path = folder.path() / "log.csv";
    cfgtest::WriteFile(path, "");
    RunLog log;
    // Open for reading only: every write fails as on a full disk.
    log.file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    log.name = "log.csv";
    ASSERT_NE(log.file, platform::noAppendFile);
    Captured c = Capture([&] {
        return FinishRunLog(log, MakeRunRow({}, {"t", "c", nullptr, "dump", "", 0}, {}), 0);
    });
    EXPECT_EQ(c.result, 1);
    EXPECT_EQ(c.err, "Can't write the log file log.csv (KORV47XX_LOG): this run is not in it\n");
    EXPECT_EQ(log.file, platform::noAppendFile);
}
#endif

TEST(AppendFileTest, WithoutALogTheStatusIsTheRunsOwn) {
    RunLog log;
    EXPECT_EQ(FinishRunLog(log, MakeRunRow({}, {"t", "c", nullptr, "dump", "", 1}, {}), 1), 1);
    EXPECT_EQ(FinishRunLog(log, MakeRunRow({}, {"t", "c", nullptr, "dump", "", 0}, {}), 0), 0);
}

// ---- Saving without replacing

TEST(NoReplaceTest, TheTemporaryFileTakesTheNameOnlyWhileItIsFree) {
    cfgtest::TempFolder folder;
    const std::filesystem::path target = folder.path() / "saved.cfg";
    std::filesystem::path temporary;
    FILE* file = platform::CreateTemporaryBeside(target, temporary);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(temporary.parent_path(), folder.path());
    // Two at once never share a temporary file.
    std::filesystem::path other;
    FILE* otherFile = platform::CreateTemporaryBeside(target, other);
    ASSERT_NE(otherFile, nullptr);
    EXPECT_NE(other, temporary);
    std::fputs("new\n", file);
    std::fputs("other\n", otherFile);
    EXPECT_TRUE(platform::CloseDurably(file));
    EXPECT_TRUE(platform::CloseDurably(otherFile));

    EXPECT_EQ(platform::MoveWithoutReplacing(temporary, target), platform::NoReplaceMove::Moved);
    EXPECT_FALSE(std::filesystem::exists(temporary));
    // The name is taken now: the second file does not replace the first, and stays where it was.
    EXPECT_EQ(platform::MoveWithoutReplacing(other, target), platform::NoReplaceMove::TargetExists);
    EXPECT_EQ(cfgtest::ReadTextFile(target), "new\n");
    EXPECT_EQ(cfgtest::ReadTextFile(other), "other\n");
}

} // namespace
