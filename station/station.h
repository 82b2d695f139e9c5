// The station's state: its boards, the golden files, the runs of the tool and the session's results.
// One Station value, made by main and handed to the scans, the runs and the HTTP handlers; its mutex
// guards everything in it, and `changed` wakes whoever waits for news (the events, the housekeeping).
#pragma once

#include "platform/station/child_processes.h"
#include "station/run_report.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace station {

enum class Job { ProgramVerify, Verify, Find };
// Stopped: the operator (or the console's end) stopped the run; the part is not programmed, and it
// counts neither as passed nor as failed.
enum class Outcome { Idle, Running, Pass, Fail, Stopped };

struct Settings {
    std::filesystem::path tool;   // korv47xx, or korv47xx-sim with --sim
    std::filesystem::path golden; // the folder of golden files
    std::string log;              // KORV47XX_LOG of every run, as given: a file or a database's address
    std::filesystem::path work;   // our own folder: each run's copy of its golden file
    int timeLimitSeconds = 60;
    // A line without part serials (--no-serials): a run needs no scan.
    bool serials = true;
    // The console's own private folder: the station's golden file choice is kept there. Empty: not kept.
    std::filesystem::path own;
};

struct Board {
    std::string serial;
    std::string location;
    uint64_t locationValue = 0;
    std::string description;
    bool attached = false;
    bool openElsewhere = false; // -LB lists it open, and not by a run of ours
    int number = 0;             // its work folder: serials are no file names
    std::string part;           // the next part's serial, as scanned; a run takes it, and it is empty again
    // The current or last run.
    Outcome outcome = Outcome::Idle;
    Job job = Job::ProgramVerify;
    std::string golden;
    std::string runPart;
    bool rework = false;
    std::string outcomeWord; // the run's own outcome, as its record says: ok, mismatch, no-chip, ...
    bool wrote = false;      // the run wrote part of the file
    bool timedOut = false;   // stopped by the time limit, not by the operator
    std::string advice;      // the operator's sentence for a run that did not pass
    int progress = 0;
    std::string step;
    std::string why;
    std::string model;
    std::string fileCrc;
    std::string chipCrc;
    uint32_t runId = 0; // its process id while it runs
    bool stopAsked = false;
    std::string stopReason;
    std::chrono::steady_clock::time_point deadline;
    std::chrono::steady_clock::time_point interruptedAt;
    std::chrono::steady_clock::time_point endedAt;
    platform::ChildProcess child; // while it runs
};

struct GoldenFile {
    std::string name; // UTF-8; the page chooses a file by it, among those listed only
    // Its bytes as read once from the folder and checked: what runs program, whatever the folder holds
    // by then. Null when it could not be read.
    std::shared_ptr<const std::string> bytes;
    std::string model;
    std::string crc;
    std::vector<std::string> exceptions;
    bool usable = false;
    std::string problem; // why it cannot be checked or used, besides its exceptions
};

// How the station starts a run of the tool and reaches it: processes (ProcessRuns), or a stand-in in the
// tests of its run logic.
struct RunStarter {
    std::function<bool(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                       const std::filesystem::path& folder,
                       const std::vector<platform::EnvironmentChange>& environment,
                       platform::ChildProcess& child, std::string& failure)>
        start;
    // Its console text; 0 once it closed it.
    std::function<size_t(const platform::ChildProcess& child, char* buffer, size_t size)> readOutput;
    std::function<void(const platform::ChildProcess& child)> awaitEnd;
    std::function<int(platform::ChildProcess& child)> wait;
    std::function<void(const platform::ChildProcess& child)> interrupt; // as Ctrl-C
    std::function<void(const platform::ChildProcess& child)> kill;
};

RunStarter ProcessRuns();

struct Result {
    std::string time;
    std::string board;
    std::string part;
    bool passed = false;
    bool stopped = false;
    std::string outcome; // the log's word: ok, mismatch, error, ...
    std::string why;
    std::string job; // program, rework, verify, test
    std::string advice;
};

// A scan's run of the tool (-LB, -SWCRC) while it goes on: ended with its group at its deadline.
struct ScanRun {
    platform::ChildProcess child;
    std::chrono::steady_clock::time_point deadline;
    bool ended = false; // by its deadline
};

struct Station {
    Settings settings;
    std::mutex lock;
    std::condition_variable changed;
    uint64_t version = 0; // counts the changes the page is told of
    std::vector<Board> boards;
    std::vector<GoldenFile> golden;
    std::string chosenGolden; // the station's golden file: the console's choice, kept across restarts
    // Parts recorded as programmed (a program job that passed), this session and in the log read at the
    // start: a second programming of one is a rework, asked for explicitly.
    std::set<std::string> programmed;
    // Why -LB listed no board, as the tool said it; empty when it listed one, or said nothing.
    std::string boardsWhy;
    bool boardsListed = false;  // the last whole -LB listed at least one bridge
    std::deque<Result> results; // the last 50, newest first
    int passed = 0;
    int failed = 0;
    RunStarter runs = ProcessRuns();
    int pages = 0; // event streams open: while one is, boards are scanned
    bool closing = false;
    int activeRuns = 0;
    uint64_t channelsMade = 0; // each run's channel file gets a name of its own
    // Rows kept on this computer while the line's database is away, as the run that counted them last
    // told (runs ending together are read in any order); -1: none.
    int recordsKept = -1;
    uint64_t recordsCountedAt = 0;
    std::vector<ScanRun> scans;
    // Board scans asked for by a job's start, begun and finished by the housekeeping.
    bool boardScanWanted = false;
    uint64_t boardScansBegun = 0;
    uint64_t boardScansDone = 0;
    std::vector<std::string> refusedSerials; // listed, but unable to name one board alone
};

inline constexpr size_t resultsKept = 50;

// Where the page's names come from.
const char* JobOption(Job job);
// The job's name in the API: "program", "verify", "find".
const char* JobName(Job job);
bool JobFromName(const std::string& name, Job& job);
const char* OutcomeName(Outcome outcome);

// KORV47XX_LOG as the console shows it: a database's address with its password masked.
std::string ShownLog(const std::string& log);
bool IsDatabaseUriText(const std::string& log);

// Notes a change for the page (call with the lock held).
void Changed(Station& station);

// Runs -LB and brings the boards up to date: new ones appear, missing ones stay as unplugged. A serial
// that cannot name one board alone (listed twice, empty, or shown with escapes) is refused with one line.
void ScanBoards(Station& station);
// Has the housekeeping scan the boards and waits for that scan, at most `wait`: a hanging scan never
// holds up a job's start, which then takes the boards as last scanned. False when it did not finish.
bool RefreshBoards(Station& station, std::chrono::milliseconds wait);
// Lists the golden folder's .cfg files and reads each one; a new file, or one whose bytes changed, is
// checked with -SWCRC on a copy of those bytes in our own folder.
void ScanGolden(Station& station);

enum class StartResult {
    Started,
    NothingToStart,
    NotEveryBoardScanned,
    NoGoldenChosen,
    UnknownBoard,
    UnknownGolden,
    GoldenNotUsable,
    Busy,
    Closing
};

// Starts the job on one board (its serial) or, with an empty serial, on every attached board that is
// free; nothing once the station is closing. Each run reads its own copy of the bytes checked of the golden
// file named (one the station listed).
struct StartOrder {
    Job job = Job::ProgramVerify;
    std::string golden; // empty: the station's choice; a name: chosen by this start
    std::string board;  // empty: every attached board that is free
    // Each board's part serial (board serial -> part), beside those scanned into the station before.
    std::vector<std::pair<std::string, std::string>> parts;
    bool rework = false;     // a part recorded as programmed may be programmed again
    bool wholeRound = false; // nothing starts unless every free board has a part (a foot switch)
};
// A board a start left alone, and why (an operator's words).
struct Skipped {
    std::string board;
    std::string why;
};
StartResult StartJob(Station& station, const StartOrder& order, std::vector<std::string>& started,
                     std::vector<Skipped>& skipped);
// The station's golden file: one the station lists. Kept in the console's own folder. False: not listed.
bool ChooseGolden(Station& station, const std::string& name);
// The choice kept by an earlier console, read back (before serving).
void LoadGoldenChoice(Station& station);
// A run's verdict from what it told, or from why it never started.
struct Verdict {
    Outcome outcome;
    std::string why;
};
// `timedOut`: the stop was the time limit's, a failure; the operator's is a stop.
Verdict JudgeRun(bool started, const std::string& failure, const RunReport& report, int status,
                 bool stopAsked, const std::string& stopReason, bool timedOut = false);

// Stops one board's run, or every run with an empty serial, as Ctrl-C would. False: no such run.
bool StopRuns(Station& station, const std::string& serial, const std::string& reason);
// Sets the part's serial of a board. False: no such board.
bool SetPart(Station& station, const std::string& serial, const std::string& part);

// The housekeeping until the station closes: boards scanned while a page is open or a job's start
// asks, golden files always.
void Housekeeping(Station& station);
// Until the station closes, on a thread of its own that no child can hold up: runs past their time
// limit stopped, scans past theirs ended.
void WatchLimits(Station& station);

// Stops every run, waits for them, and ends the housekeeping.
void CloseStation(Station& station);

} // namespace station
