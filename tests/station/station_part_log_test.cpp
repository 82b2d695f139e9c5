#include "station/part_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

TEST(StationPartLog, CsvFieldsAsTheToolQuotesThem) {
    const struct {
        const char* line;
        std::vector<std::string> fields;
    } cases[] = {
        {"a,b,,c", {"a", "b", "", "c"}},
        {"\"x, y\",\"say \"\"hi\"\"\"", {"x, y", "say \"hi\""}},
        // The ' that keeps a spreadsheet from running a field goes again; one that was there stays.
        {"'=HYPERLINK(1),'-5,'plain", {"=HYPERLINK(1)", "-5", "'plain"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(station::CsvFields(c.line), c.fields) << c.line;
    }
}

TEST(StationPartLog, LinesByTheHeadersColumnsWholeLinesOnly) {
    std::vector<std::string> header;
    const std::string text =
        "time_utc,command_line,bridge_serial,chip_model,slave_address,cfg_file,file_crc,"
        "chip_crc,exit_status,outcome,part_serial\r\n"
        "2026-01-01T00:00:00Z,korv47xx -CF \"a,b.cfg\",TQ1,TQ4702,0x1b,\"a,b.cfg\",0x1,0x1,0,ok,P1\r\n"
        "2026-01-01T00:00:01Z,korv47xx -CF x.cfg,TQ2,,,x.cfg,,,1,no-chip,\r\n";
    const std::vector<station::LoggedRun> runs = station::ParseLogLines(text, header);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].bridge, "TQ1");
    EXPECT_EQ(runs[0].part, "P1");
    EXPECT_EQ(runs[0].exitStatus, 0);
    EXPECT_EQ(runs[1].bridge, "TQ2");
    EXPECT_EQ(runs[1].outcome, "no-chip");
    EXPECT_EQ(runs[1].exitStatus, 1);
}

// A restart reads the log's end only, in pieces: a large log gives its last runs, whole lines alone.
TEST(StationPartLog, LastRunsFromTheEndOfALargeLog) {
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "korv-station-tail-test.csv";
    {
        FILE* out = std::fopen(path.string().c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fputs("time_utc,command_line,bridge_serial,chip_model,slave_address,cfg_file,file_crc,chip_crc,"
                   "exit_status,outcome,part_serial\n",
                   out);
        for (int i = 0; i < 20000; ++i) {
            std::fprintf(out,
                         "2026-01-01T00:00:00Z,korv47xx -CF a.cfg,TQ%d,TQ4702,0x1b,a.cfg,0x1,0x1,%d,%s,P%d\n",
                         i, i % 2, i % 2 == 0 ? "ok" : "mismatch", i);
        }
        std::fputs("2026-01-01T00:00:00Z,korv47xx -CF a.cfg,HALF", out); // a run adding its line now
        std::fclose(out);
    }
    const std::vector<station::LoggedRun> runs = station::LastLoggedRuns(path, 3);
    std::filesystem::remove(path);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].bridge, "TQ19997");
    EXPECT_EQ(runs[2].bridge, "TQ19999");
    EXPECT_EQ(runs[2].part, "P19999");
    EXPECT_EQ(runs[2].exitStatus, 1);
    EXPECT_TRUE(station::LastLoggedRuns(path, 3).empty()); // gone: nothing, no failure
}

} // namespace
