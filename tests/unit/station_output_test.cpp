// The station's reading of the tool's output and of the per-part log.
#include "station/part_log.h"
#include "station/tool_output.h"

#include <gtest/gtest.h>

namespace {

using station::BridgeListing;

TEST(StationBridgeList, ReadsEachBridgeLineAndSkipsTheRest) {
    const std::string output =
        "===\n- List bridges operation requested:\n\n"
        "Bridge 0: serial TQ0001A, location 0x1011, FT4222 A, closed, High-speed USB\r\n"
        "Bridge 1: serial A, B, location 0x2211, My, odd board, open, Full-speed USB\n"
        "Bridge 2: serial <i>A<script>, location 0x31, FT4222 A, closed, High-speed USB\n"
        "Bridge 3: broken line\n";
    const std::vector<BridgeListing> bridges = station::ParseBridgeList(output);
    ASSERT_EQ(bridges.size(), 3u);
    EXPECT_EQ(bridges[0].serial, "TQ0001A");
    EXPECT_EQ(bridges[0].location, "0x1011");
    EXPECT_EQ(bridges[0].locationValue, 0x1011u);
    EXPECT_FALSE(bridges[0].open);
    // Commas in the serial and the description do not shift the fields.
    EXPECT_EQ(bridges[1].serial, "A, B");
    EXPECT_EQ(bridges[1].description, "My, odd board");
    EXPECT_TRUE(bridges[1].open);
    EXPECT_EQ(bridges[2].serial, "<i>A<script>");
}

TEST(StationBridgeList, NoBridgeIsAnEmptyList) {
    EXPECT_TRUE(
        station::ParseBridgeList("KORV47xx Configuration Tool State: KORV47xx Configuration Tool not found\n")
            .empty());
}

TEST(StationGoldenCheck, ModelCrcAndExceptionsWithTheirContinuationLines) {
    const std::string good =
        "x.cfg - [Registers] CFG file section extraction: \nCFG File for TQ4702 detected \n\n"
        "- Software CRC operation requested:\n\n Software CRC value is 0x5082 \n";
    const station::GoldenCheck check = station::ParseSoftwareCrc(good);
    EXPECT_EQ(check.model, "TQ4702");
    EXPECT_EQ(check.crc, "0x5082");
    EXPECT_TRUE(check.exceptions.empty());

    const std::string bad =
        "CFG File for TQ4701 detected \n\033[91mERROR : v_hrv_min higher than max. VDD_HRV voltage "
        "allowed.\n\033[96m\033[91mWARNING : Lower limit of harvester power is very low: \n"
        "          < 1uW at VDD_HRV = 0.5V.\n\033[96m\nExceptions Found in x.cfg\n";
    const station::GoldenCheck refused = station::ParseSoftwareCrc(bad);
    EXPECT_EQ(refused.model, "TQ4701");
    EXPECT_EQ(refused.crc, "");
    ASSERT_EQ(refused.exceptions.size(), 2u);
    EXPECT_EQ(refused.exceptions[0], "ERROR : v_hrv_min higher than max. VDD_HRV voltage allowed.");
    EXPECT_EQ(refused.exceptions[1],
              "WARNING : Lower limit of harvester power is very low: < 1uW at VDD_HRV = 0.5V.");
}

TEST(StationRunOutput, ProgressModelCrcsAndTheLastRedLineAcrossPieces) {
    station::RunOutput run;
    // The chip search's red lines for addresses that do not answer say nothing of why a run failed.
    station::TakeOutput(run, "KORV47xx Configuration Tool State: Initialized \nKORV47xx Configuration Tool "
                             "State: Ready  \n\033[91mKORV47xx Configuration Tool write error\n\033[96m");
    station::TakeOutput(
        run, "KORV47xx Configuration Tool State: TQ4702 device found at I2C slave address 0x1b \n");
    EXPECT_EQ(run.lastRed, "");
    EXPECT_EQ(run.model, "TQ4702");
    for (int i = 0; i < 20; ++i) {
        station::TakeOutput(run, "WRITE: 0x06 | Address 0x40 \n");
    }
    EXPECT_EQ(station::ProgressPercent(run, true), 20 * 100 / 53);
    // A line split between two reads is read whole.
    station::TakeOutput(run, "\033[91mI2C wri");
    station::TakeOutput(run, "te  error\n\033[96m Hardware CRC value is 0xba63 \n");
    station::FinishOutput(run);
    EXPECT_EQ(run.lastRed, "I2C write  error");
    EXPECT_EQ(run.chipCrc, "0xba63");
    EXPECT_EQ(run.writes, 20);
    EXPECT_EQ(station::ProgressPercent(run, false), 75);
}

TEST(StationRunOutput, TheReasonIsTheLastRedLineNotAnEarlierOne) {
    // A -VF that found the chip past addresses that did not answer, then a mismatch: the tile says what
    // failed in the end, neither the search's lines nor the first of the verdict's.
    station::RunOutput run;
    station::TakeOutput(run,
                        "KORV47xx Configuration Tool State: Ready  \n"
                        "\033[91mKORV47xx Configuration Tool write error\n\033[96m"
                        "\033[91mKORV47xx Configuration Tool write error\n\033[96m"
                        "KORV47xx Configuration Tool State: TQ4702 device found at I2C slave address 0x1b \n"
                        "\n\033[91mMISMATCH: Address 0x46 | CFG file 0x00 | Device 0x01 \n\033[96m"
                        "\033[91mBytes differing from the CFG file: 1 of 53\n\033[96m"
                        " Hardware and Software CRC doesn't match ! \n"
                        "\033[91mVerify full operation failed: the device does not hold the CFG file\n"
                        "\033[96mClose KORV47xx Configuration Tool\n");
    station::FinishOutput(run);
    EXPECT_EQ(run.lastRed, "Verify full operation failed: the device does not hold the CFG file");
}

TEST(StationRunOutput, APassedRunGivesBothCrcs) {
    station::RunOutput run;
    station::TakeOutput(run, "\n Configuration operation OK - CRC check OK \n CRC value is 0x5082 \n");
    station::FinishOutput(run);
    EXPECT_EQ(run.fileCrc, "0x5082");
    EXPECT_EQ(run.chipCrc, "0x5082");
}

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

} // namespace
