// The console's run logic through its seam: stand-in runs that write their channel as told, no process.
#include "platform/files.h"
#include "station/operator_words.h"
#include "station/station.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;

// How every stand-in run of a test behaves: the channel lines it writes at once, and when it ends.
struct Script {
    std::string lines;
    enum class Ends { AtOnce, WhenInterrupted, WhenKilled } ends = Ends::AtOnce;
    std::string linesWhenInterrupted; // written as it stops on Ctrl-C
    bool starts = true;
    std::string consoleText = "any words at all\n";
};

struct StandIns {
    Script script;
    std::mutex lock;
    std::condition_variable changed;
    std::map<uint32_t, std::filesystem::path> channels;
    std::map<uint32_t, bool> ended;
    std::map<uint32_t, bool> textGiven;
    std::vector<std::string> logs;  // KORV47XX_LOG as each run got it
    std::vector<std::string> parts; // KORV47XX_PART as each run got it, "-" when none
    std::vector<bool> reworks;      // whether each run was told KORV47XX_REWORK=1
    int interrupts = 0;
    uint32_t lastId = 0;

    void Append(uint32_t id, const std::string& text) { std::ofstream(channels[id], std::ios::app) << text; }
    void End(uint32_t id) {
        ended[id] = true;
        changed.notify_all();
    }
};

station::RunStarter StandInRuns(StandIns& s) {
    station::RunStarter runs;
    runs.start = [&s](const std::filesystem::path&, const std::vector<std::string>&,
                      const std::filesystem::path&,
                      const std::vector<platform::EnvironmentChange>& environment,
                      platform::ChildProcess& child, std::string& failure) {
        if (!s.script.starts) {
            failure = "no such program";
            return false;
        }
        std::lock_guard<std::mutex> hold(s.lock);
        child.id = ++s.lastId;
        child.process = child.id;
        std::string part = "-";
        bool rework = false;
        for (const platform::EnvironmentChange& change : environment) {
            if (change.name == std::string("KORV47XX_PART") && !change.remove) {
                part = change.value;
            } else if (change.name == std::string("KORV47XX_REWORK")) {
                rework = !change.remove && change.value == std::string("1");
            } else if (change.name == std::string("KORV47XX_CHANNEL")) {
                s.channels[child.id] = platform::NarrowPath(change.value.c_str());
            } else if (change.name == std::string("KORV47XX_LOG") && !change.remove) {
                s.logs.push_back(change.value);
            }
        }
        s.parts.push_back(part);
        s.reworks.push_back(rework);
        s.Append(child.id, s.script.lines);
        if (s.script.ends == Script::Ends::AtOnce) {
            s.End(child.id);
        }
        return true;
    };
    runs.readOutput = [&s](const platform::ChildProcess& child, char* buffer, size_t size) -> size_t {
        std::unique_lock<std::mutex> hold(s.lock);
        if (!s.textGiven[child.id]) {
            s.textGiven[child.id] = true;
            const size_t n = std::min(size, s.script.consoleText.size());
            std::copy_n(s.script.consoleText.data(), n, buffer);
            return n;
        }
        s.changed.wait(hold, [&] { return s.ended[child.id]; });
        return 0;
    };
    runs.awaitEnd = [&s](const platform::ChildProcess& child) {
        std::unique_lock<std::mutex> hold(s.lock);
        s.changed.wait(hold, [&] { return s.ended[child.id]; });
    };
    runs.wait = [](platform::ChildProcess& child) {
        child = platform::ChildProcess{};
        return 0;
    };
    runs.interrupt = [&s](const platform::ChildProcess& child) {
        std::lock_guard<std::mutex> hold(s.lock);
        ++s.interrupts;
        if (s.script.ends == Script::Ends::WhenInterrupted && !s.ended[child.id]) {
            s.Append(child.id, s.script.linesWhenInterrupted);
            s.End(child.id);
        }
    };
    runs.kill = [&s](const platform::ChildProcess& child) {
        std::lock_guard<std::mutex> hold(s.lock);
        s.End(child.id); // says nothing more
    };
    return runs;
}

constexpr const char* passed =
    R"({"v":1,"type":"chip","model":"TQ4702","address":27})"
    "\n"
    R"({"v":1,"type":"end","status":0,"outcome":"ok","reason":null,"record":{"time_utc":"2026-01-01T00:00:00Z","file_crc":20610,"chip_crc":20610,"part_serial":"P7","chip_model":"TQ4702"}})"
    "\n";
constexpr const char* interruptedEnd =
    R"({"v":1,"type":"end","status":130,"outcome":"interrupted","reason":"Interrupted: nothing was written","record":{}})"
    "\n";

// A station with one board and one usable golden file, run by stand-ins; closed and cleaned at the end.
struct StationFixture : ::testing::Test {
    StandIns standIns;
    station::Station station;
    std::thread limits;

    void SetUp() override {
        station.settings.work =
            std::filesystem::temp_directory_path() /
            ("korv-station-runs-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(station.settings.work);
        station.settings.log = "postgresql://line:secret@db.example/parts";
        station.settings.timeLimitSeconds = 1;
        station.runs = StandInRuns(standIns);
        station::Board board;
        board.serial = "B1";
        board.attached = true;
        board.number = 1;
        station.boards.push_back(board);
        station::GoldenFile golden;
        golden.name = "g.cfg";
        golden.bytes = std::make_shared<const std::string>("[Registers]\n");
        golden.usable = true;
        station.golden.push_back(golden);
        limits = std::thread(station::WatchLimits, std::ref(station));
    }
    void TearDown() override {
        station::CloseStation(station);
        limits.join();
        std::filesystem::remove_all(station.settings.work);
    }
    int parts = 0;
    // A start of every free board, each with a new part.
    station::StartResult Start(station::Job job = station::Job::ProgramVerify) {
        station::StartOrder order;
        order.job = job;
        order.golden = "g.cfg";
        for (const station::Board& board : station.boards) {
            order.parts.emplace_back(board.serial, "P" + std::to_string(++parts));
        }
        std::vector<std::string> started;
        std::vector<station::Skipped> skipped;
        return station::StartJob(station, order, started, skipped);
    }
    // Waits for every run to be counted.
    bool Ended(std::chrono::milliseconds wait = 5000ms) {
        std::unique_lock<std::mutex> hold(station.lock);
        return station.changed.wait_for(hold, wait, [&] { return station.activeRuns == 0; });
    }
    const station::Board& Board() { return station.boards.front(); }
};

// Each way a run ends gives its verdict and counts once: passed, failed in the tool's words, refused
// before the bridge, never said how it ended, never started.
TEST_F(StationFixture, EachEndingGivesItsVerdictAndCountsOnce) {
    const struct {
        const char* what;
        std::string lines;
        Script::Ends ends;
        bool starts;
        station::Outcome outcome;
        std::string why;
    } cases[] = {
        {"passed", passed, Script::Ends::AtOnce, true, station::Outcome::Pass, ""},
        {"no chip",
         R"({"v":1,"type":"end","status":1,"outcome":"no-chip","reason":"No TQ47xx answers on the bus","record":{}})"
         "\n",
         Script::Ends::AtOnce, true, station::Outcome::Fail, "No TQ47xx answers on the bus"},
        {"refused before the bridge",
         R"({"v":1,"type":"end","status":1,"outcome":"refused","reason":"Can't reach the database","record":{}})"
         "\n",
         Script::Ends::AtOnce, true, station::Outcome::Fail, "Can't reach the database"},
        {"killed",
         R"({"v":1,"type":"chip","model":"TQ4702","address":27})"
         "\n",
         Script::Ends::WhenKilled, true, station::Outcome::Fail,
         "stopped after the time limit of 1 s; the run ended without saying how (status 0)"},
        {"never started", "", Script::Ends::AtOnce, false, station::Outcome::Fail,
         "can't start : no such program"},
    };
    int count = 0;
    for (const auto& c : cases) {
        standIns.script = Script{c.lines, c.ends, "", c.starts};
        ASSERT_EQ(Start(), station::StartResult::Started) << c.what;
        ASSERT_TRUE(Ended(c.ends == Script::Ends::WhenKilled ? 15000ms : 5000ms)) << c.what;
        ++count;
        std::lock_guard<std::mutex> hold(station.lock);
        EXPECT_EQ(Board().outcome, c.outcome) << c.what;
        EXPECT_EQ(Board().why, c.why) << c.what;
        EXPECT_EQ(station.passed + station.failed, count) << c.what;
        ASSERT_EQ(station.results.size(), static_cast<size_t>(count)) << c.what;
        EXPECT_EQ(station.results.front().passed, c.outcome == station::Outcome::Pass) << c.what;
        EXPECT_EQ(station.results.front().why, c.why) << c.what;
    }
    std::lock_guard<std::mutex> hold(station.lock);
    EXPECT_EQ(station.passed, 1);
    // Every run had a channel of its own in the console's folder, removed after it.
    std::set<std::filesystem::path> channels;
    for (const auto& [id, path] : standIns.channels) {
        channels.insert(path);
        EXPECT_EQ(path.parent_path(), station.settings.work);
        EXPECT_FALSE(std::filesystem::exists(path)) << path;
    }
    EXPECT_EQ(channels.size(), standIns.channels.size());
    EXPECT_EQ(channels.size(), 4u); // the run that never started made none
    // The log's address reached the runs as given.
    for (const std::string& log : standIns.logs) {
        EXPECT_EQ(log, "postgresql://line:secret@db.example/parts");
    }
}

// What the tile shows comes from the channel, whatever the console text said.
TEST_F(StationFixture, ModelCrcsAndPartFromTheChannel) {
    standIns.script = Script{passed, Script::Ends::AtOnce, ""};
    standIns.script.consoleText = "\033[91mCRC value is 0x1234 device found at TQ4700\033[0m\n";
    ASSERT_EQ(Start(), station::StartResult::Started);
    ASSERT_TRUE(Ended());
    std::lock_guard<std::mutex> hold(station.lock);
    EXPECT_EQ(Board().model, "TQ4702");
    EXPECT_EQ(Board().fileCrc, "0x5082");
    EXPECT_EQ(Board().chipCrc, "0x5082");
    EXPECT_EQ(Board().progress, 100);
    EXPECT_EQ(Board().step, "CRC value is 0x1234 device found at TQ4700"); // the detail, colours out
    EXPECT_EQ(station.results.front().part, "P7");
    EXPECT_EQ(station.results.front().outcome, "ok");
}

// Stop and the time limit reach the run as Ctrl-C would. The operator's stop is no verdict on the part
// (STOPPED, out of the yield); a run past its time limit failed.
TEST_F(StationFixture, StopAndTheTimeLimitInterruptTheRun) {
    for (const bool byStop : {true, false}) {
        standIns.script = Script{R"({"v":1,"type":"chip","model":"TQ4702","address":27})"
                                 "\n",
                                 Script::Ends::WhenInterrupted, interruptedEnd};
        ASSERT_EQ(Start(), station::StartResult::Started);
        if (byStop) {
            EXPECT_TRUE(station::StopRuns(station, "B1", "stopped by the operator"));
        }
        ASSERT_TRUE(Ended());
        std::lock_guard<std::mutex> hold(station.lock);
        EXPECT_EQ(Board().outcome, byStop ? station::Outcome::Stopped : station::Outcome::Fail);
        EXPECT_EQ(Board().why, byStop ? "stopped by the operator" : "stopped after the time limit of 1 s");
        EXPECT_EQ(station.results.front().stopped, byStop);
    }
    EXPECT_EQ(standIns.interrupts, 2);
    EXPECT_EQ(station.failed, 1);
    EXPECT_EQ(station.passed, 0);
    EXPECT_EQ(station.results.size(), 2u);
}

// The console's end stops every run and waits for it; a start in that window is refused.
TEST_F(StationFixture, NoRunOutlivesTheConsoleAndNoneStartsAsItEnds) {
    station.settings.timeLimitSeconds = 60;
    standIns.script = Script{"", Script::Ends::WhenInterrupted, interruptedEnd};
    ASSERT_EQ(Start(), station::StartResult::Started);
    station::CloseStation(station);
    EXPECT_EQ(station.activeRuns, 0);
    EXPECT_EQ(Board().why, "stopped: the station closed");
    EXPECT_EQ(Board().outcome, station::Outcome::Stopped);
    EXPECT_EQ(station.failed, 0);
    EXPECT_EQ(Start(), station::StartResult::Closing);
    EXPECT_EQ(Start(station::Job::Find), station::StartResult::Closing);
    EXPECT_EQ(station.activeRuns, 0);
}

// The banner follows the latest run that told where its record went; none while nothing says so.
TEST_F(StationFixture, RecordsKeptOnThisComputerFollowTheLatestRun) {
    const auto endWith = [](const std::string& records) {
        return R"({"v":1,"type":"end","status":0,"outcome":"ok","reason":null,"record":{})" + records + "}\n";
    };
    const struct {
        std::string records;
        int kept;
    } cases[] = {
        {"", -1},
        {R"(,"records":{"store":"spool","waiting":3})", 3},
        {R"(,"records":{"store":"file","waiting":2})", 2},
        {R"(,"records":{"store":"database","waiting":0})", -1},
    };
    for (const auto& c : cases) {
        standIns.script = Script{endWith(c.records), Script::Ends::AtOnce, ""};
        ASSERT_EQ(Start(), station::StartResult::Started);
        ASSERT_TRUE(Ended());
        std::lock_guard<std::mutex> hold(station.lock);
        EXPECT_EQ(station.recordsKept, c.kept) << c.records;
    }
}

// Runs that end together reach the console in any order: the count taken last wins, whichever end is
// read last, and an end that kept no count (refused before its record) changes nothing.
TEST_F(StationFixture, RecordsKeptFollowTheCountTakenLastNotTheEndReadLast) {
    const auto endWith = [](const std::string& store, int waiting, uint64_t countedAt) {
        return R"({"v":1,"type":"end","status":0,"outcome":"ok","reason":null,"record":{},"records":{"store":")" +
               store + R"(","waiting":)" + std::to_string(waiting) + R"(,"counted_at":)" +
               std::to_string(countedAt) + "}}\n";
    };
    const struct {
        std::string end; // in the order the console reads them
        int kept;
    } ends[] = {
        {endWith("spool", 3, 1000), 3},
        {endWith("spool", 5, 3000), 5},
        {endWith("spool", 4, 2000), 5},    // counted before the 5
        {endWith("database", 0, 2500), 5}, // it inserted the kept rows, but before the 5 was counted
        {endWith("none", 0, 0), 5},
        {endWith("database", 0, 4000), -1},
        {endWith("spool", 2, 3500), -1},
        {endWith("spool", 1, 400000000000000), 1}, // days after boot: past 32 bits
    };
    for (const auto& e : ends) {
        standIns.script = Script{e.end, Script::Ends::AtOnce, ""};
        ASSERT_EQ(Start(), station::StartResult::Started);
        ASSERT_TRUE(Ended());
        std::lock_guard<std::mutex> hold(station.lock);
        EXPECT_EQ(station.recordsKept, e.kept) << e.end;
    }
}

// The boards come from -LB's bridge objects; a golden file's check from the CFG's objects.
TEST_F(StationFixture, BoardsAndGoldenChecksFromTheChannel) {
    standIns.script = Script{
        R"({"v":1,"type":"bridge","serial":"NEW1","location":8209,"description":"FT4222 A","open_elsewhere":true,"speed":"High-speed USB"})"
        "\n"
        R"({"v":1,"type":"end","status":0,"outcome":"ok","reason":null,"record":{}})"
        "\n",
        Script::Ends::AtOnce, ""};
    station::ScanBoards(station);
    {
        std::lock_guard<std::mutex> hold(station.lock);
        ASSERT_EQ(station.boards.size(), 2u);
        const auto found = std::find_if(station.boards.begin(), station.boards.end(),
                                        [](const station::Board& b) { return b.serial == "NEW1"; });
        ASSERT_NE(found, station.boards.end());
        EXPECT_EQ(found->location, "0x2011");
        EXPECT_TRUE(found->openElsewhere);
        EXPECT_FALSE(Board().attached); // B1 is no longer listed
    }
    // A golden file with an exception: listed with its model and CRC, not usable.
    station.settings.golden = station.settings.work / "golden-share";
    std::filesystem::create_directories(station.settings.golden);
    std::ofstream(station.settings.golden / "low.cfg") << "[Registers]\n";
    standIns.script =
        Script{R"({"v":1,"type":"cfg","model":"TQ4702"})"
               "\n"
               R"({"v":1,"type":"exception","level":"error","text":"ERROR : v_hrv_min too low"})"
               "\n"
               R"({"v":1,"type":"end","status":0,"outcome":"ok","reason":null,"record":{"file_crc":20610}})"
               "\n",
               Script::Ends::AtOnce, ""};
    station::ScanGolden(station);
    std::lock_guard<std::mutex> hold(station.lock);
    ASSERT_EQ(station.golden.size(), 1u);
    EXPECT_EQ(station.golden[0].model, "TQ4702");
    EXPECT_EQ(station.golden[0].crc, "0x5082");
    EXPECT_EQ(station.golden[0].exceptions, std::vector<std::string>{"ERROR : v_hrv_min too low"});
    EXPECT_FALSE(station.golden[0].usable);
}

// A part's serial belongs to one run: a board without one is left alone and named; a part recorded as
// programmed is refused unless a rework is asked for, which the run is told; a line without serials runs
// without; a foot switch's round starts only when every free board has its part.
TEST_F(StationFixture, EachRunTakesAFreshPartSerial) {
    station::Board second;
    second.serial = "B2";
    second.attached = true;
    second.number = 2;
    station.boards.push_back(second);
    station.programmed.insert("OLD-1"); // as read from the log at the start
    station.chosenGolden = "g.cfg";
    standIns.script = Script{passed, Script::Ends::AtOnce, ""};
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> parts;
        bool rework;
        bool round;
        bool serials;
        station::StartResult result;
        std::vector<std::string> started;
        std::vector<std::string> skippedWhy; // each skipped board and the start of its reason
    };
    const Case cases[] = {
        {"no part anywhere",
         {},
         false,
         false,
         true,
         station::StartResult::NothingToStart,
         {},
         {"B1: no part serial", "B2: no part serial"}},
        {"one board scanned",
         {{"B2", "N-1"}},
         false,
         false,
         true,
         station::StartResult::Started,
         {"B2"},
         {"B1: no part serial"}},
        {"the same part again, now programmed",
         {{"B1", "N-1"}},
         false,
         false,
         true,
         station::StartResult::NothingToStart,
         {},
         {"B1: part N-1 was programmed already", "B2: no part"}},
        {"a part the log holds as programmed",
         {{"B1", "OLD-1"}, {"B2", "N-2"}},
         false,
         false,
         true,
         station::StartResult::Started,
         {"B2"},
         {"B1: part OLD-1 was programmed already"}},
        {"a rework of it",
         {{"B1", "OLD-1"}},
         true,
         false,
         true,
         station::StartResult::Started,
         {"B1"},
         {"B2: no part serial"}},
        {"one part on two boards",
         {{"B1", "N-3"}, {"B2", "N-3"}},
         false,
         false,
         true,
         station::StartResult::Started,
         {"B1"},
         {"B2: part N-3 is on another board too"}},
        {"a foot switch's round with one board unscanned",
         {{"B1", "N-4"}},
         false,
         true,
         true,
         station::StartResult::NotEveryBoardScanned,
         {},
         {"B2: no part serial"}},
        {"a line without serials", {}, false, true, false, station::StartResult::Started, {"B1", "B2"}, {}},
    };
    for (const Case& c : cases) {
        station.settings.serials = c.serials;
        standIns.parts.clear();
        standIns.reworks.clear();
        station::StartOrder order;
        order.parts = c.parts;
        order.rework = c.rework;
        order.wholeRound = c.round;
        std::vector<std::string> started;
        std::vector<station::Skipped> skipped;
        EXPECT_EQ(station::StartJob(station, order, started, skipped), c.result) << c.what;
        ASSERT_TRUE(Ended()) << c.what;
        EXPECT_EQ(started, c.started) << c.what;
        ASSERT_EQ(skipped.size(), c.skippedWhy.size()) << c.what;
        for (size_t i = 0; i < skipped.size(); ++i) {
            const std::string said = skipped[i].board + ": " + skipped[i].why;
            EXPECT_EQ(said.rfind(c.skippedWhy[i], 0), 0u) << c.what << ": " << said;
        }
        // Each run got its own part and was told of a rework; the boards' scans are spent.
        std::vector<std::string> expectedParts;
        for (const std::string& board : c.started) {
            std::string part = "-";
            for (const auto& [serial, given] : c.parts) {
                part = serial == board ? given : part;
            }
            expectedParts.push_back(part);
        }
        EXPECT_EQ(standIns.parts, expectedParts) << c.what;
        EXPECT_EQ(standIns.reworks, std::vector<bool>(c.started.size(), c.rework)) << c.what;
        std::lock_guard<std::mutex> hold(station.lock);
        for (const station::Board& board : station.boards) {
            EXPECT_EQ(board.part, "") << c.what;
        }
    }
    // A part scanned into the station before the start is that run's, once.
    station.settings.serials = true;
    ASSERT_TRUE(station::SetPart(station, "B1", "S-9"));
    std::vector<std::string> started;
    std::vector<station::Skipped> skipped;
    EXPECT_EQ(station::StartJob(station, {}, started, skipped), station::StartResult::Started);
    ASSERT_TRUE(Ended());
    EXPECT_EQ(standIns.parts.back(), "S-9");
    started.clear();
    skipped.clear();
    EXPECT_EQ(station::StartJob(station, {}, started, skipped), station::StartResult::NothingToStart);
    ASSERT_FALSE(skipped.empty());
    EXPECT_EQ(skipped.front().why, "no part serial: scan a part");
    // The results say which run was a rework.
    std::lock_guard<std::mutex> hold(station.lock);
    const auto rework = std::find_if(station.results.begin(), station.results.end(),
                                     [](const station::Result& r) { return r.job == "rework"; });
    ASSERT_NE(rework, station.results.end());
    EXPECT_EQ(rework->board, "B1");
}

// The golden file is the station's choice, kept in its own folder across restarts; without one, nothing
// starts; a start naming a listed file chooses it.
TEST_F(StationFixture, TheGoldenFileIsTheStationsChoice) {
    station.settings.own = station.settings.work / "own";
    std::filesystem::create_directories(station.settings.own);
    station::GoldenFile other = station.golden.front();
    other.name = "h.cfg";
    station.golden.push_back(other);
    station.settings.serials = false;
    standIns.script = Script{passed, Script::Ends::AtOnce, ""};
    std::vector<std::string> started;
    std::vector<station::Skipped> skipped;
    EXPECT_EQ(station::StartJob(station, {}, started, skipped), station::StartResult::NoGoldenChosen);
    EXPECT_FALSE(station::ChooseGolden(station, "../g.cfg"));
    ASSERT_TRUE(station::ChooseGolden(station, "h.cfg"));
    EXPECT_EQ(station::StartJob(station, {}, started, skipped), station::StartResult::Started);
    ASSERT_TRUE(Ended());
    EXPECT_EQ(Board().golden, "h.cfg");
    // A console started later reads the choice back.
    station::Station later;
    later.settings.own = station.settings.own;
    station::LoadGoldenChoice(later);
    EXPECT_EQ(later.chosenGolden, "h.cfg");
    station::StartOrder naming;
    naming.golden = "g.cfg";
    EXPECT_EQ(station::StartJob(station, naming, started, skipped), station::StartResult::Started);
    ASSERT_TRUE(Ended());
    station::LoadGoldenChoice(later);
    EXPECT_EQ(later.chosenGolden, "g.cfg");
}

// A board unplugged and plugged in again, or a new bridge where it was, is idle: no part, no old result.
// When -LB lists none, the tool's reason is the station's.
TEST_F(StationFixture, ABoardPluggedInAgainStartsIdle) {
    station.settings.serials = false;
    standIns.script = Script{passed, Script::Ends::AtOnce, ""};
    ASSERT_EQ(Start(), station::StartResult::Started);
    ASSERT_TRUE(Ended());
    station::SetPart(station, "B1", "NEXT-1");
    const std::string end =
        std::string(R"({"v":1,"type":"end","status":0,"outcome":"ok","reason":null,"record":{}})") + "\n";
    const auto listing = [&](const std::string& serial) {
        return R"({"v":1,"type":"bridge","serial":")" + serial +
               R"(","location":4113,"description":"FT4222 A","open_elsewhere":false,"speed":"High-speed USB"})" +
               "\n" + end;
    };
    station.boards.front().locationValue = 4113;
    standIns.script = Script{
        std::string(R"({"v":1,"type":"none_listed","reason":"Can't load the bridge library L.dll: gone"})") +
            "\n" + end,
        Script::Ends::AtOnce, ""};
    station::ScanBoards(station);
    {
        std::lock_guard<std::mutex> hold(station.lock);
        EXPECT_FALSE(Board().attached);
        EXPECT_EQ(station.boardsWhy, "Can't load the bridge library L.dll: gone");
    }
    standIns.script = Script{listing("B1"), Script::Ends::AtOnce, ""};
    station::ScanBoards(station);
    {
        std::lock_guard<std::mutex> hold(station.lock);
        EXPECT_TRUE(Board().attached);
        EXPECT_EQ(Board().outcome, station::Outcome::Idle);
        EXPECT_EQ(Board().part, "");
        EXPECT_EQ(Board().runPart, "");
        EXPECT_EQ(Board().fileCrc, "");
        EXPECT_EQ(station.boardsWhy, "");
    }
    // Gone again, and another bridge on its port: that one alone is shown.
    standIns.script = Script{end, Script::Ends::AtOnce, ""};
    station::ScanBoards(station);
    standIns.script = Script{listing("B9"), Script::Ends::AtOnce, ""};
    station::ScanBoards(station);
    std::lock_guard<std::mutex> hold(station.lock);
    ASSERT_EQ(station.boards.size(), 1u);
    EXPECT_EQ(Board().serial, "B9");
    EXPECT_EQ(Board().outcome, station::Outcome::Idle);
}

// Each way a run ends has an operator's sentence with what to do; the tool's words are no part of it.
TEST(StationOperatorWords, EachEndingHasItsAction) {
    const struct {
        station::RunEnding ending;
        const char* contains;
    } cases[] = {
        {{true, false, false, "ok", false}, ""},
        {{true, false, false, "mismatch", true}, "Press Program to program it again"},
        {{true, false, false, "no-chip", false}, "re-seat the part"},
        {{true, false, false, "no-bridge", false}, "USB cable"},
        {{true, false, false, "error", true}, "holds part of the file"},
        {{true, false, false, "error", false}, "call engineering"},
        {{true, true, false, "interrupted", false}, "Stopped: the part is not programmed"},
        {{true, true, true, "interrupted", false}, "took too long"},
        {{true, false, false, "", false}, "without a result"},
        {{false, false, false, "", false}, "could not run the tool"},
        {{true, false, false, "refused", false}, "call engineering"},
    };
    for (const auto& c : cases) {
        const std::string said = station::OperatorSentence(c.ending);
        if (std::string(c.contains).empty()) {
            EXPECT_EQ(said, "") << c.ending.outcome;
        } else {
            EXPECT_NE(said.find(c.contains), std::string::npos) << c.ending.outcome << ": " << said;
        }
    }
}

TEST(StationChannel, LinesAcrossPiecesAndWhatIsNoChannelLine) {
    station::RunReport report;
    const std::string text = std::string(R"({"v":1,"type":"written","written":26,"total":53})") + "\n" +
                             "not json\n" + R"({"v":2,"type":"chip","model":"TQ4700","address":1})" + "\n" +
                             R"({"v":1,"type":"exception","level":"error","text":"ERROR : too low"})" + "\n";
    for (const char c : text) {
        station::TakeChannel(report, std::string_view(&c, 1));
    }
    EXPECT_EQ(report.written, 26u);
    EXPECT_EQ(report.total, 53u);
    EXPECT_EQ(station::ProgressPercent(report, true), 44);
    EXPECT_EQ(report.model, ""); // another version's line is not read
    EXPECT_EQ(report.badLines, 2);
    EXPECT_EQ(report.exceptions, std::vector<std::string>{"ERROR : too low"});
    station::TakeChannel(report, std::string(70 * 1024, 'x'));
    EXPECT_EQ(report.pending, "");
    EXPECT_EQ(report.badLines, 3);
}

TEST(StationChannel, TheLogIsShownMasked) {
    EXPECT_EQ(station::ShownLog("postgresql://line:secret@db/parts"), "postgresql://line:****@db/parts");
    EXPECT_EQ(station::ShownLog("/home/line/parts.csv"), "/home/line/parts.csv");
}

} // namespace
