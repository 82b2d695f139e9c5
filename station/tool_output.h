// What the station reads from the tool's output: the bridge list, a golden file's check, and a run's
// progress and red lines. Pure functions of the text, so that they are tested without a run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace station {

// One line of -LB: "Bridge 0: serial TQ0001A, location 0x1011, FT4222 A, closed, High-speed USB".
struct BridgeListing {
    std::string serial;
    std::string location;
    uint64_t locationValue = 0;
    std::string description;
    bool open = false; // by another program
};

std::vector<BridgeListing> ParseBridgeList(std::string_view output);

// What -SWCRC says of a golden file: the model it names, its CRC, and its exceptions (ERROR, WARNING
// and FATAL lines, each with the lines that continue it).
struct GoldenCheck {
    std::string model;
    std::string crc;
    std::vector<std::string> exceptions;
};

GoldenCheck ParseSoftwareCrc(std::string_view output);

// A run's output as it arrives, line by line.
struct RunOutput {
    int writes = 0;       // WRITE: lines (-CF writes 53)
    int steps = 0;        // state lines, for the shorter jobs
    std::string lastRed;  // the last red line: why a run failed
    std::string lastLine; // the last line with text: what the run does now
    std::string model;    // from "... TQ4702 device found at ..."
    std::string fileCrc;  // the CRC of the file's values
    std::string chipCrc;  // the CRC the chip gave
    bool red = false;     // the colour the tool left the output in
    std::string pending;  // a line not ended yet
};

// Takes a piece of output; whole lines are read, the rest waits for the next piece.
void TakeOutput(RunOutput& run, std::string_view piece);
// Reads what is left once the output ended.
void FinishOutput(RunOutput& run);

// Progress in percent: -CF by its WRITE: lines, the other jobs by their steps.
int ProgressPercent(const RunOutput& run, bool writesEeprom);

} // namespace station
