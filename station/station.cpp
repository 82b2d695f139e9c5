#include "station/station.h"

#include "common/console.h"
#include "common/run_settings.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/station/private_files.h"
#include "records/database.h"
#include "station/operator_words.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <thread>

namespace station {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto scanInterval = std::chrono::seconds(2);
constexpr auto unwatchedGoldenInterval = std::chrono::seconds(5);
constexpr auto checkInterval = std::chrono::milliseconds(250);
// A run that does not end after its interruption is ended at once.
constexpr auto interruptGrace = std::chrono::seconds(5);
// A scan takes well under a second; one that hangs (a USB driver stuck) is ended.
constexpr int scanLimitSeconds = 10;

// A path's text in UTF-8, as the page and the runs' arguments take it.
std::string Utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The environment of every run: ours, with what a run must not inherit left out, and its own channel.
std::vector<platform::EnvironmentChange> RunEnvironment(const Station& station, const std::string& serial,
                                                        const std::string& part,
                                                        const std::filesystem::path& channel,
                                                        bool rework = false) {
    std::vector<platform::EnvironmentChange> environment{
        {platform::redMarksVariable, "1", false},
        {"KORV47XX_I2C", "", true},
        // The serial taken literally, whatever it looks like: a serial "loc:0x2011" names no location.
        {bridgeChoiceVariable, bridgeSerialForm + serial, serial.empty()},
        // As given: a file or a database's address, which only the runs' records layer reads.
        {"KORV47XX_LOG", station.settings.log, station.settings.log.empty() || serial.empty()},
        {"KORV47XX_PART", part, part.empty()},
        {reworkVariable, "1", !rework},
        {"KORV47XX_CHANNEL", Utf8(channel), false},
    };
    return environment;
}

// A name no earlier run of this console used, in our own folder (call with the lock held).
std::filesystem::path NewChannelPath(Station& station) {
    return station.settings.work / ("channel-" + std::to_string(++station.channelsMade) + ".jsonl");
}

struct ToolRun {
    RunReport report;
    int status = -1;
    std::string failure; // why it did not start
    bool timedOut = false;
};

// A run of the tool that the station waits for: the scans. WatchLimits ends it at its deadline. Its
// console text is not read: only drained, so that it never waits on a full pipe.
ToolRun RunTool(Station& station, const std::vector<std::string>& arguments,
                const std::filesystem::path& folder) {
    ToolRun run;
    ChannelFile channel;
    {
        std::lock_guard<std::mutex> hold(station.lock);
        channel.path = NewChannelPath(station);
    }
    platform::ChildProcess child;
    if (!station.runs.start(station.settings.tool, arguments, folder,
                            RunEnvironment(station, "", "", channel.path), child, run.failure)) {
        return run;
    }
    {
        std::lock_guard<std::mutex> hold(station.lock);
        const int limit = std::min(scanLimitSeconds, station.settings.timeLimitSeconds);
        station.scans.push_back({child, Clock::now() + std::chrono::seconds(limit)});
        if (station.closing) {
            station.runs.kill(child);
        }
        station.changed.notify_all();
    }
    char buffer[4096];
    while (station.runs.readOutput(child, buffer, sizeof buffer) > 0) {
        ReadChannel(channel, run.report);
    }
    // A child that closed its output may still run: it stays within reach of its deadline until it ends.
    station.runs.awaitEnd(child);
    while (ReadChannel(channel, run.report) > 0) {
    }
    CloseChannel(channel);
    std::error_code ignored;
    std::filesystem::remove(channel.path, ignored);
    {
        std::lock_guard<std::mutex> hold(station.lock);
        const auto scan = std::find_if(station.scans.begin(), station.scans.end(),
                                       [&](const ScanRun& s) { return s.child.id == child.id; });
        run.timedOut = scan->ended;
        station.scans.erase(scan);
    }
    run.status = station.runs.wait(child);
    return run;
}

// The tool refuses larger CFG files: such a golden file is refused before anything is read.
constexpr uint64_t goldenMaxBytes = 1 << 20;

// A golden file's bytes, read once: never through a link, only a regular file, at most goldenMaxBytes.
bool ReadGolden(const std::filesystem::path& path, std::string& bytes, std::string& problem) {
    const std::string name = Utf8(path.filename());
    FILE* in = platform::OpenRegularFileNoLink(path);
    if (in == nullptr) {
        problem = "can't read " + name + ": not a regular file, or not readable";
        return false;
    }
    uint64_t size = 0;
    const bool sized = platform::OpenFileSize(in, size);
    bytes.clear();
    char buffer[8192];
    bool tooLarge = sized && size > goldenMaxBytes;
    // Bounded while read too: the file may grow meanwhile.
    for (size_t got = 0; sized && !tooLarge && (got = std::fread(buffer, 1, sizeof buffer, in)) > 0;) {
        tooLarge = bytes.size() + got > goldenMaxBytes;
        bytes.append(buffer, tooLarge ? 0 : got);
    }
    const bool failed = !sized || std::ferror(in) != 0;
    std::fclose(in);
    if (tooLarge) {
        problem = name + " is larger than the 1 MiB a CFG file may hold";
    } else if (failed) {
        problem = "can't read " + name;
    }
    return !tooLarge && !failed;
}

// Writes the bytes as a file in our own folder, which nobody else can write.
bool WriteOwnCopy(const std::string& bytes, const std::filesystem::path& to, std::string& reason) {
    std::error_code ignored;
    std::filesystem::remove(to, ignored);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        reason = "can't write " + Utf8(to);
        return false;
    }
    return true;
}

Board* FindBoard(Station& station, const std::string& serial) {
    for (Board& board : station.boards) {
        if (board.serial == serial) {
            return &board;
        }
    }
    return nullptr;
}

const GoldenFile* FindGolden(const Station& station, const std::string& name) {
    for (const GoldenFile& file : station.golden) {
        if (file.name == name) {
            return &file;
        }
    }
    return nullptr;
}

bool IsCfgFile(const std::filesystem::path& path) {
    std::string extension = Utf8(path.extension());
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".cfg";
}

struct RunOrder {
    std::string serial;
    Job job;
    std::string golden; // its name; empty for -TEST
    std::shared_ptr<const std::string> goldenBytes;
    std::string part;
    std::filesystem::path folder;
    std::filesystem::path channel;
    bool rework = false;
};

// The run's result, from its own end, and the session's counters: every run counts once, a run
// refused before the bridge or one that never said how it ended too (call with the lock held).
void CountRun(Station& station, const Board& board, const RunReport& report) {
    Result result;
    result.time = report.time.empty() ? platform::UtcTimestamp() : report.time;
    result.board = board.serial;
    result.part = report.part.empty() ? board.runPart : report.part;
    result.passed = board.outcome == Outcome::Pass;
    result.stopped = board.outcome == Outcome::Stopped;
    result.outcome = report.ended ? report.outcome : "error";
    result.why = board.why;
    result.advice = board.advice;
    result.job = board.rework && board.job == Job::ProgramVerify ? "rework" : JobName(board.job);
    // A stopped run says nothing of the part: no yield either way.
    if (!result.stopped) {
        (result.passed ? station.passed : station.failed) += 1;
    }
    // The part the run was started for, and the one its record names (the same, unless the tool differs).
    if (result.passed && board.job == Job::ProgramVerify) {
        for (const std::string& part : {board.runPart, result.part}) {
            if (!part.empty()) {
                station.programmed.insert(part);
            }
        }
    }
    station.results.push_front(result);
    if (station.results.size() > resultsKept) {
        station.results.pop_back();
    }
    if (report.ended && !report.recordsStore.empty() && report.recordsCountedAt >= station.recordsCountedAt) {
        station.recordsCountedAt = report.recordsCountedAt;
        const bool kept = report.recordsStore == "spool" || report.recordsWaiting > 0;
        station.recordsKept = kept ? std::max(report.recordsWaiting, 1) : -1;
    }
}

void ShowProgress(Station& station, const RunOrder& order, const RunReport& report, const ConsoleTail& tail) {
    std::lock_guard<std::mutex> hold(station.lock);
    Board* board = FindBoard(station, order.serial);
    const int progress = ProgressPercent(report, order.job == Job::ProgramVerify);
    if (progress != board->progress || tail.line != board->step || report.model != board->model) {
        board->progress = progress;
        board->step = tail.line;
        board->model = report.model;
        Changed(station);
    }
}

void RunBoard(Station& station, RunOrder order) {
    std::vector<std::string> arguments{JobOption(order.job)};
    std::string failure;
    bool ready = true;
    if (!order.golden.empty()) {
        ready = WriteOwnCopy(*order.goldenBytes, order.folder / platform::NarrowPath(order.golden.c_str()),
                             failure);
        arguments.push_back(order.golden);
    }
    platform::ChildProcess child;
    if (ready &&
        !station.runs.start(station.settings.tool, arguments, order.folder,
                            RunEnvironment(station, order.serial, order.part, order.channel, order.rework),
                            child, failure)) {
        failure = "can't start " + Utf8(station.settings.tool.filename()) + ": " + failure;
        ready = false;
    }
    RunReport report;
    ConsoleTail tail;
    ChannelFile channel{order.channel};
    int status = -1;
    if (ready) {
        {
            std::lock_guard<std::mutex> hold(station.lock);
            Board* board = FindBoard(station, order.serial);
            board->child = child;
            if (board->stopAsked) {
                station.runs.interrupt(child);
            }
        }
        char buffer[4096];
        for (size_t got = station.runs.readOutput(child, buffer, sizeof buffer); got > 0;
             got = station.runs.readOutput(child, buffer, sizeof buffer)) {
            TakeConsoleText(tail, std::string_view(buffer, got));
            ReadChannel(channel, report);
            ShowProgress(station, order, report, tail);
        }
        TakeConsoleText(tail, "\n");
        // A run that closed its output may go on: the time limit, Stop and the station's end reach it
        // until it ended. It is reaped only after it is forgotten, so they never reach another process.
        station.runs.awaitEnd(child);
        while (ReadChannel(channel, report) > 0) {
        }
        {
            std::lock_guard<std::mutex> hold(station.lock);
            FindBoard(station, order.serial)->child = platform::ChildProcess{};
        }
        status = station.runs.wait(child);
    }
    CloseChannel(channel);
    std::error_code ignored;
    std::filesystem::remove(order.channel, ignored);
    std::lock_guard<std::mutex> hold(station.lock);
    Board* board = FindBoard(station, order.serial);
    board->child = platform::ChildProcess{};
    board->endedAt = Clock::now();
    board->model = report.model;
    board->fileCrc = report.fileCrc;
    board->chipCrc = report.chipCrc;
    board->step = tail.line;
    const Verdict verdict =
        JudgeRun(ready, failure, report, status, board->stopAsked, board->stopReason, board->timedOut);
    board->outcome = verdict.outcome;
    board->why = verdict.why;
    board->outcomeWord = report.ended ? report.outcome : "";
    board->wrote = report.written > 0;
    board->advice = verdict.outcome == Outcome::Pass
                        ? ""
                        : OperatorSentence({ready, verdict.outcome == Outcome::Stopped, board->timedOut,
                                            board->outcomeWord, board->wrote});
    if (verdict.outcome == Outcome::Pass) {
        board->progress = 100;
    }
    CountRun(station, *board, report);
    --station.activeRuns;
    Changed(station);
}

void CheckTimeLimits(Station& station) {
    const auto now = Clock::now();
    for (Board& board : station.boards) {
        if (board.outcome != Outcome::Running || board.child.process == -1) {
            continue;
        }
        if (!board.stopAsked && now >= board.deadline) {
            board.stopAsked = true;
            board.timedOut = true;
            board.stopReason =
                "stopped after the time limit of " + std::to_string(station.settings.timeLimitSeconds) + " s";
            board.interruptedAt = now;
            station.runs.interrupt(board.child);
            Changed(station);
        } else if (board.stopAsked && now >= board.interruptedAt + interruptGrace) {
            station.runs.kill(board.child);
        }
    }
    for (ScanRun& scan : station.scans) {
        if (now >= scan.deadline) {
            scan.ended = true;
            station.runs.kill(scan.child);
        }
    }
}

// What the tile shows of a run's result, gone: before a new run, or when the board is plugged in.
void ForgetResult(Board& board) {
    board.outcomeWord.clear();
    board.wrote = false;
    board.timedOut = false;
    board.advice.clear();
    board.progress = 0;
    board.step.clear();
    board.why.clear();
    board.model.clear();
    board.fileCrc.clear();
    board.chipCrc.clear();
}

// A board as it is when plugged in: idle, no part scanned, no result.
void ForgetPart(Board& board) {
    board.outcome = Outcome::Idle;
    board.part.clear();
    board.runPart.clear();
    board.rework = false;
    board.golden.clear();
    ForgetResult(board);
}

// A listed serial the runs cannot choose by: the console knows a serial only as -LB shows it.
bool Ambiguous(const std::vector<BridgeListing>& listed, const BridgeListing& bridge) {
    const auto same = std::count_if(listed.begin(), listed.end(),
                                    [&](const BridgeListing& b) { return b.serial == bridge.serial; });
    return bridge.serial.empty() || same > 1 || bridge.serial.find("\\x") != std::string::npos;
}

} // namespace

namespace {

// Each job: its name in the API and the tool's option that runs it.
struct JobText {
    Job job;
    const char* name;
    const char* option;
};
constexpr JobText jobTexts[] = {
    {Job::ProgramVerify, "program", "-CF"}, {Job::Verify, "verify", "-VF"}, {Job::Find, "find", "-TEST"}};

const JobText& TextOf(Job job) {
    for (const JobText& text : jobTexts) {
        if (text.job == job) {
            return text;
        }
    }
    return jobTexts[2];
}

} // namespace

Verdict JudgeRun(bool started, const std::string& failure, const RunReport& report, int status,
                 bool stopAsked, const std::string& stopReason, bool timedOut) {
    if (!started) {
        return {Outcome::Fail, failure};
    }
    // The operator's stop is no verdict on the part; a run that hung past its limit is.
    const Outcome stopped = timedOut ? Outcome::Fail : Outcome::Stopped;
    if (!report.ended) {
        const std::string how = "the run ended without saying how (status " + std::to_string(status) + ")";
        return stopAsked ? Verdict{stopped, stopReason + "; " + how} : Verdict{Outcome::Fail, how};
    }
    // A run that ended well before a Stop reached it programmed its part.
    if (report.status == 0) {
        return {Outcome::Pass, ""};
    }
    if (stopAsked) {
        return {stopped, stopReason};
    }
    return {Outcome::Fail, report.reason.empty()
                               ? "the run ended with status " + std::to_string(report.status)
                               : report.reason};
}

RunStarter ProcessRuns() {
    RunStarter runs;
    runs.start = platform::StartChild;
    runs.readOutput = platform::ReadChildOutput;
    runs.awaitEnd = platform::AwaitChildEnd;
    runs.wait = platform::WaitChild;
    runs.interrupt = platform::InterruptChild;
    runs.kill = platform::KillChild;
    return runs;
}

const char* JobOption(Job job) {
    return TextOf(job).option;
}

const char* JobName(Job job) {
    return TextOf(job).name;
}

bool JobFromName(const std::string& name, Job& job) {
    for (const JobText& text : jobTexts) {
        if (name == text.name) {
            job = text.job;
            return true;
        }
    }
    return false;
}

const char* OutcomeName(Outcome outcome) {
    switch (outcome) {
    case Outcome::Idle:
        return "idle";
    case Outcome::Running:
        return "running";
    case Outcome::Pass:
        return "pass";
    case Outcome::Fail:
        return "fail";
    case Outcome::Stopped:
        return "stopped";
    }
    return "idle";
}

bool IsDatabaseUriText(const std::string& log) {
    return IsDatabaseUri(log);
}

std::string ShownLog(const std::string& log) {
    return IsDatabaseUri(log) ? MaskedUri(log) : log;
}

void Changed(Station& station) {
    ++station.version;
    station.changed.notify_all();
}

void ScanBoards(Station& station) {
    const auto started = Clock::now();
    const ToolRun run = RunTool(station, {"-LB"}, station.settings.work);
    if (run.timedOut || (run.failure.empty() && !run.report.ended)) {
        return; // the boards stay as last seen: the listing may be cut short
    }
    const std::vector<BridgeListing>& all = run.report.bridges;
    std::vector<BridgeListing> listed;
    std::vector<std::string> refused;
    for (const BridgeListing& bridge : all) {
        if (!Ambiguous(all, bridge)) {
            listed.push_back(bridge);
        } else if (std::find(refused.begin(), refused.end(), bridge.serial) == refused.end()) {
            refused.push_back(bridge.serial);
        }
    }
    std::lock_guard<std::mutex> hold(station.lock);
    const std::string why = !run.failure.empty()
                                ? "can't start " + Utf8(station.settings.tool.filename()) + ": " + run.failure
                                : run.report.noneListedReason;
    if (why != station.boardsWhy || station.boardsListed != !listed.empty()) {
        station.boardsWhy = why;
        station.boardsListed = !listed.empty();
        Changed(station);
    }
    for (const std::string& serial : refused) {
        if (std::find(station.refusedSerials.begin(), station.refusedSerials.end(), serial) ==
            station.refusedSerials.end()) {
            console::RedErr("Board serial \"%s\" is listed twice, empty or not plain text: no run can choose "
                            "that board alone, it is not used\n",
                            console::Printable(serial).c_str());
        }
    }
    station.refusedSerials = refused;
    bool change = false;
    for (Board& board : station.boards) {
        const auto found = std::find_if(listed.begin(), listed.end(),
                                        [&](const BridgeListing& b) { return b.serial == board.serial; });
        const bool attached = found != listed.end();
        // A run of ours holds it open; one that ended during the scan did too.
        const bool ours = board.outcome == Outcome::Running || board.endedAt >= started;
        const bool openElsewhere = attached && found->open && !ours;
        // Unplugged or plugged in again: whatever part it held is no longer known to be there.
        if (attached != board.attached && board.outcome != Outcome::Running) {
            ForgetPart(board);
        }
        if (attached != board.attached || openElsewhere != board.openElsewhere) {
            board.attached = attached;
            board.openElsewhere = openElsewhere;
            change = true;
        }
    }
    for (const BridgeListing& bridge : listed) {
        if (FindBoard(station, bridge.serial) != nullptr) {
            continue;
        }
        // A new bridge where an unplugged one was takes its place.
        std::erase_if(station.boards, [&](const Board& gone) {
            return !gone.attached && gone.outcome != Outcome::Running &&
                   gone.locationValue == bridge.locationValue;
        });
        int number = 0;
        for (const Board& other : station.boards) {
            number = std::max(number, other.number);
        }
        Board board;
        board.serial = bridge.serial;
        board.location = bridge.location;
        board.locationValue = bridge.locationValue;
        board.description = bridge.description;
        board.attached = true;
        board.openElsewhere = bridge.open;
        board.number = number + 1;
        station.boards.push_back(board);
        change = true;
    }
    if (change) {
        std::stable_sort(station.boards.begin(), station.boards.end(), [](const Board& a, const Board& b) {
            return a.locationValue != b.locationValue ? a.locationValue < b.locationValue
                                                      : a.serial < b.serial;
        });
        Changed(station);
    }
}

void ScanGolden(Station& station) {
    std::vector<GoldenFile> found;
    std::vector<std::filesystem::path> paths;
    std::error_code failure;
    for (std::filesystem::directory_iterator entry(station.settings.golden, failure), end;
         !failure && entry != end; entry.increment(failure)) {
        std::error_code ignored;
        // A link could lead anywhere: only the folder's own regular files.
        if (!entry->is_regular_file(ignored) || entry->is_symlink(ignored) || !IsCfgFile(entry->path())) {
            continue;
        }
        paths.push_back(entry->path());
    }
    for (const std::filesystem::path& path : paths) {
        GoldenFile file;
        file.name = Utf8(path.filename());
        // Read each time: a file rewritten with its old size and time is a new version all the same.
        std::string bytes;
        if (!ReadGolden(path, bytes, file.problem)) {
            found.push_back(file);
            continue;
        }
        {
            std::lock_guard<std::mutex> hold(station.lock);
            const GoldenFile* known = FindGolden(station, file.name);
            if (known != nullptr && known->bytes != nullptr && *known->bytes == bytes) {
                found.push_back(*known);
                continue;
            }
        }
        // Checked on a copy of our own, the bytes kept: the tool writes its extraction file beside the
        // file it reads, and what the share holds may change meanwhile.
        const std::filesystem::path folder = station.settings.work / "golden";
        std::filesystem::create_directories(folder, failure);
        if (!WriteOwnCopy(bytes, folder / "check.cfg", file.problem)) {
            found.push_back(file);
            continue;
        }
        const ToolRun run = RunTool(station, {"-SWCRC", "check.cfg", "0x40", "0x74"}, folder);
        const RunReport& check = run.report;
        file.bytes = std::make_shared<const std::string>(std::move(bytes));
        file.model = check.cfgModel;
        file.crc = check.fileCrc;
        file.exceptions = check.exceptions;
        file.usable = check.ended && check.status == 0 && check.exceptions.empty() && !check.fileCrc.empty();
        if (!run.failure.empty()) {
            file.problem = "can't start " + Utf8(station.settings.tool.filename()) + ": " + run.failure;
        } else if (!file.usable && file.exceptions.empty()) {
            file.problem = check.reason.empty()
                               ? "the tool refused it (status " + std::to_string(run.status) + ")"
                               : "the tool refused it: " + check.reason;
        }
        found.push_back(file);
    }
    std::sort(found.begin(), found.end(),
              [](const GoldenFile& a, const GoldenFile& b) { return a.name < b.name; });
    std::lock_guard<std::mutex> hold(station.lock);
    const bool same = found.size() == station.golden.size() &&
                      std::equal(found.begin(), found.end(), station.golden.begin(),
                                 [](const GoldenFile& a, const GoldenFile& b) {
                                     return a.name == b.name && a.bytes == b.bytes && a.problem == b.problem;
                                 });
    if (!same) {
        station.golden = std::move(found);
        Changed(station);
    }
}

namespace {

constexpr const char* goldenChoiceName = "korv47xx-station.golden";
// A golden file's name is a file name: longer is no choice of ours.
constexpr size_t goldenChoiceMax = 1024;

// Why a board is not started, in the operator's words; empty: it may start with `part`.
std::string RefusedPart(const Station& station, const StartOrder& order, const Board& board,
                        const std::string& part, const std::vector<std::string>& taken) {
    if (part.empty()) {
        return station.settings.serials ? "no part serial: scan a part" : "";
    }
    if (std::find(taken.begin(), taken.end(), part) != taken.end()) {
        return "part " + part + " is on another board too: scan each board's own part";
    }
    for (const Board& other : station.boards) {
        if (&other != &board && other.outcome == Outcome::Running && other.runPart == part) {
            return "part " + part + " is being programmed on " + other.serial;
        }
    }
    if (order.job == Job::ProgramVerify && !order.rework && station.programmed.count(part) != 0) {
        return "part " + part +
               " was programmed already (PASS): a duplicate; ask for a rework to program it again";
    }
    return "";
}

const char* BoardNotFree(const Board& board) {
    if (!board.attached) {
        return "unplugged";
    }
    if (board.openElsewhere) {
        return "in use by another program";
    }
    if (board.outcome == Outcome::Running) {
        return "still running";
    }
    return nullptr;
}

} // namespace

namespace {

// Call with the lock held: the choice is written before anyone sees it.
void KeepGoldenChoice(Station& station, const std::string& name) {
    if (station.chosenGolden != name) {
        station.chosenGolden = name;
        if (!station.settings.own.empty() &&
            !platform::WritePrivateFile(station.settings.own / goldenChoiceName, name + "\n")) {
            console::RedErr("Can't keep the golden file's choice in %s: a restart will ask for it again\n",
                            console::PrintablePath(station.settings.own / goldenChoiceName).c_str());
        }
        Changed(station);
    }
}

} // namespace

bool ChooseGolden(Station& station, const std::string& name) {
    std::lock_guard<std::mutex> hold(station.lock);
    if (FindGolden(station, name) == nullptr) {
        return false;
    }
    KeepGoldenChoice(station, name);
    return true;
}

void LoadGoldenChoice(Station& station) {
    if (station.settings.own.empty()) {
        return;
    }
    FILE* in = platform::OpenRegularFileNoLink(station.settings.own / goldenChoiceName);
    if (in == nullptr) {
        return;
    }
    char buffer[goldenChoiceMax + 2] = {};
    const size_t got = std::fread(buffer, 1, sizeof buffer - 1, in);
    std::fclose(in);
    std::string name(buffer, got);
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) {
        name.pop_back();
    }
    // Taken only while the folder lists it; never a path.
    if (got <= goldenChoiceMax && name.find_first_of("/\\") == std::string::npos) {
        std::lock_guard<std::mutex> hold(station.lock);
        station.chosenGolden = name;
    }
}

StartResult StartJob(Station& station, const StartOrder& order, std::vector<std::string>& started,
                     std::vector<Skipped>& skipped) {
    std::lock_guard<std::mutex> hold(station.lock);
    if (station.closing) {
        return StartResult::Closing;
    }
    const Job job = order.job;
    std::string goldenName = order.golden.empty() ? station.chosenGolden : order.golden;
    std::shared_ptr<const std::string> golden;
    if (job != Job::Find) {
        if (goldenName.empty()) {
            return StartResult::NoGoldenChosen;
        }
        const GoldenFile* file = FindGolden(station, goldenName);
        if (file == nullptr) {
            return order.golden.empty() ? StartResult::NoGoldenChosen : StartResult::UnknownGolden;
        }
        if (!file->usable) {
            return StartResult::GoldenNotUsable;
        }
        golden = file->bytes;
    }
    if (!order.board.empty()) {
        const Board* board = FindBoard(station, order.board);
        if (board == nullptr) {
            return StartResult::UnknownBoard;
        }
        if (BoardNotFree(*board) != nullptr) {
            skipped.push_back({board->serial, BoardNotFree(*board)});
            return StartResult::Busy;
        }
    }
    // Which boards start, with which part: decided for all before any starts.
    std::vector<std::pair<Board*, std::string>> chosen;
    std::vector<std::string> taken;
    bool unscanned = false;
    for (Board& board : station.boards) {
        if (!order.board.empty() && board.serial != order.board) {
            continue;
        }
        if (const char* busy = BoardNotFree(board)) {
            skipped.push_back({board.serial, busy});
            continue;
        }
        std::string part = board.part;
        for (const auto& [serial, given] : order.parts) {
            if (serial == board.serial) {
                part = given;
            }
        }
        const std::string refused = RefusedPart(station, order, board, part, taken);
        if (!refused.empty()) {
            unscanned = true;
            skipped.push_back({board.serial, refused});
            continue;
        }
        if (!part.empty()) {
            taken.push_back(part);
        }
        chosen.emplace_back(&board, part);
    }
    if (order.wholeRound && unscanned) {
        return StartResult::NotEveryBoardScanned;
    }
    if (!order.golden.empty() && !chosen.empty()) {
        // The start chose it: the page shows what the runs program.
        KeepGoldenChoice(station, order.golden);
    }
    for (auto& [at, part] : chosen) {
        Board& board = *at;
        RunOrder run{board.serial,
                     job,
                     job == Job::Find ? "" : goldenName,
                     golden,
                     part,
                     station.settings.work / ("board-" + std::to_string(board.number)),
                     NewChannelPath(station),
                     order.rework && job == Job::ProgramVerify};
        std::error_code ignored;
        std::filesystem::create_directories(run.folder, ignored);
        board.outcome = Outcome::Running;
        board.job = job;
        board.golden = job == Job::Find ? "" : goldenName;
        board.runPart = part;
        board.rework = run.rework;
        // A serial belongs to one run: the next part is scanned anew.
        board.part.clear();
        ForgetResult(board);
        board.stopAsked = false;
        board.stopReason.clear();
        board.deadline = Clock::now() + std::chrono::seconds(station.settings.timeLimitSeconds);
        ++station.activeRuns;
        std::thread(RunBoard, std::ref(station), run).detach();
        started.push_back(board.serial);
    }
    if (started.empty()) {
        return StartResult::NothingToStart;
    }
    Changed(station);
    return StartResult::Started;
}

bool StopRuns(Station& station, const std::string& serial, const std::string& reason) {
    std::lock_guard<std::mutex> hold(station.lock);
    bool any = false;
    for (Board& board : station.boards) {
        if ((!serial.empty() && board.serial != serial) || board.outcome != Outcome::Running) {
            continue;
        }
        any = true;
        if (!board.stopAsked) {
            board.stopAsked = true;
            board.stopReason = reason;
            board.interruptedAt = Clock::now();
            if (board.child.process != -1) {
                station.runs.interrupt(board.child);
            }
        }
    }
    if (any) {
        Changed(station);
    }
    return any;
}

bool SetPart(Station& station, const std::string& serial, const std::string& part) {
    std::lock_guard<std::mutex> hold(station.lock);
    Board* board = FindBoard(station, serial);
    if (board == nullptr) {
        return false;
    }
    board->part = part;
    Changed(station);
    return true;
}

bool RefreshBoards(Station& station, std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> hold(station.lock);
    // One begun before now may have listed the boards before the change the caller wants seen.
    const uint64_t wanted = station.boardScansBegun + 1;
    station.boardScanWanted = true;
    station.changed.notify_all();
    return station.changed.wait_for(hold, wait,
                                    [&] { return station.closing || station.boardScansDone >= wanted; });
}

void Housekeeping(Station& station) {
    auto nextScan = Clock::now();
    bool watched = false;
    std::unique_lock<std::mutex> hold(station.lock);
    while (!station.closing) {
        station.changed.wait_until(hold, nextScan, [&] {
            return station.closing || station.boardScanWanted || (station.pages > 0 && !watched);
        });
        if (station.closing) {
            break;
        }
        // A page that opens sees the boards at once. Without one the golden files are still looked at,
        // less often: the list, and what a run of the API programs, follow what the folder holds.
        const bool watching = station.pages > 0;
        if (watching && !watched) {
            nextScan = Clock::now();
        }
        watched = watching;
        const bool due = Clock::now() >= nextScan;
        if ((due && watching) || station.boardScanWanted) {
            station.boardScanWanted = false;
            ++station.boardScansBegun;
            hold.unlock();
            ScanBoards(station);
            hold.lock();
            ++station.boardScansDone;
            station.changed.notify_all();
        }
        if (due && !station.closing) {
            hold.unlock();
            ScanGolden(station);
            hold.lock();
            nextScan = Clock::now() + (watching ? scanInterval : unwatchedGoldenInterval);
        }
    }
}

void WatchLimits(Station& station) {
    std::unique_lock<std::mutex> hold(station.lock);
    while (!station.closing) {
        if (station.activeRuns > 0 || !station.scans.empty()) {
            station.changed.wait_for(hold, checkInterval);
        } else {
            station.changed.wait(
                hold, [&] { return station.closing || station.activeRuns > 0 || !station.scans.empty(); });
        }
        CheckTimeLimits(station);
    }
}

void CloseStation(Station& station) {
    {
        // First: a start from now on is refused, so that every run is among those stopped below.
        std::lock_guard<std::mutex> hold(station.lock);
        station.closing = true;
    }
    StopRuns(station, "", "stopped: the station closed");
    std::unique_lock<std::mutex> hold(station.lock);
    for (const ScanRun& scan : station.scans) {
        station.runs.kill(scan.child);
    }
    station.changed.notify_all();
    const auto killAt = Clock::now() + interruptGrace;
    while (station.activeRuns > 0) {
        if (station.changed.wait_until(hold, killAt) == std::cv_status::timeout) {
            for (Board& board : station.boards) {
                if (board.child.process != -1) {
                    station.runs.kill(board.child);
                }
            }
            station.changed.wait_for(hold, std::chrono::milliseconds(100));
        }
    }
}

} // namespace station
