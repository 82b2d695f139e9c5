// What a run of the tool told the console through its channel (KORV47XX_CHANNEL): one JSON object per
// line, read as the file grows. The console learns a run from these alone, never from the tool's words.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace station {

// A bridge of -LB's listing.
struct BridgeListing {
    std::string serial;
    std::string location; // as the page shows it: 0x1011
    uint64_t locationValue = 0;
    std::string description;
    bool open = false; // by another program
};

struct RunReport {
    std::string model; // the chip's, once found
    unsigned written = 0;
    unsigned total = 0;
    bool verifying = false;
    std::string cfgModel;                // the model a CFG file names
    std::vector<std::string> exceptions; // the CFG file's broken rules: "ERROR: ..."
    std::vector<BridgeListing> bridges;
    // -LB found none, and why in the tool's words (empty: nothing failed, none is attached).
    bool noneListed = false;
    std::string noneListedReason;
    // The end: absent when the run never said how it ended (killed, crashed).
    bool ended = false;
    int status = -1;
    std::string outcome; // the log's word: ok, mismatch, error, ...
    std::string reason;
    std::string fileCrc; // 0x5082; empty when unknown
    std::string chipCrc;
    std::string part;
    std::string time;
    // Where the run's record went, when the tool says so: file, database, spool, none.
    std::string recordsStore;
    int recordsWaiting = -1;
    uint64_t recordsCountedAt = 0; // when the run counted them, on the computer's monotonic clock
    int badLines = 0;              // not JSON, or another version's
    std::string pending;           // a line not ended yet
};

// Takes a piece of the channel; whole lines are read, the rest waits for the next piece. A line longer
// than a channel's line can be is dropped.
void TakeChannel(RunReport& report, std::string_view piece);

// Progress in percent: a write by its bytes, the other jobs by the steps seen.
int ProgressPercent(const RunReport& report, bool writes);

// A channel file read as it grows, a bounded piece at a time.
struct ChannelFile {
    std::filesystem::path path;
    FILE* file = nullptr;
    uint64_t read = 0;
};
// Takes what was added since the last call, at most `limit` bytes, into the report; the bytes taken.
// Nothing past what a channel may hold is read.
size_t ReadChannel(ChannelFile& channel, RunReport& report, size_t limit = 64 * 1024);
void CloseChannel(ChannelFile& channel);

// The tool's console text as the tile's detail: its last line with text, colours and window titles
// taken out and control characters dropped. Nothing is read from its words.
struct ConsoleTail {
    std::string line;
    std::string pending;
};
void TakeConsoleText(ConsoleTail& tail, std::string_view piece);

} // namespace station
