// The console's run logic through its seam: stand-in runs that write their channel as told, no process.
#include "platform/files.h"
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
    std::vector<std::string> logs; // KORV47XX_LOG as each run got it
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
        for (const platform::EnvironmentChange& change : environment) {
            if (change.name == std::string("KORV47XX_CHANNEL")) {
                s.channels[child.id] = platform::NarrowPath(change.value.c_str());
            } else if (change.name == std::string("KORV47XX_LOG") && !change.remove) {
                s.logs.push_back(change.value);
            }
        }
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
    station::StartResult Start(station::Job job = station::Job::ProgramVerify) {
        std::vector<std::string> started;
        return station::StartJob(station, job, "g.cfg", "", started);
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

// Stop and the time limit reach the run as Ctrl-C would; the run's own end is counted as stopped.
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
        EXPECT_EQ(Board().outcome, station::Outcome::Fail);
        EXPECT_EQ(Board().why, byStop ? "stopped by the operator" : "stopped after the time limit of 1 s");
    }
    EXPECT_EQ(standIns.interrupts, 2);
    EXPECT_EQ(station.failed, 2);
}

// The console's end stops every run and waits for it; a start in that window is refused.
TEST_F(StationFixture, NoRunOutlivesTheConsoleAndNoneStartsAsItEnds) {
    station.settings.timeLimitSeconds = 60;
    standIns.script = Script{"", Script::Ends::WhenInterrupted, interruptedEnd};
    ASSERT_EQ(Start(), station::StartResult::Started);
    station::CloseStation(station);
    EXPECT_EQ(station.activeRuns, 0);
    EXPECT_EQ(Board().why, "stopped: the station closed");
    EXPECT_EQ(station.failed, 1);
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
