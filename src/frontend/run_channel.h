// The run's channel: what a run tells the program that started it, one JSON object per line in a file
// that program names (KORV47XX_CHANNEL) in a folder of its own and reads as it grows. Each object
// carries the channel's version ("v") and its "type"; the program learns the run from these alone,
// never from the console text. Every Tell call does nothing for a null channel or one nobody asked for.
#pragma once

#include "cfg/cfg_file.h"
#include "device/open_chip.h"
#include "link/i2c_link.h"
#include "platform/append_files.h"
#include "records/records.h"
#include "records/run_record.h"

#include <filesystem>
#include <string>

// Raised when an object changes meaning; a new field alone keeps it.
inline constexpr int channelVersion = 1;

struct RunChannel {
    platform::AppendFile file = platform::noAppendFile;
    std::filesystem::path path; // empty: nobody asked
    bool broken = false;        // a line could not be written (said once)
};

// Creates the channel's file, when a path is given. False (the red line printed) when something is
// already at the path or the file cannot be made: the run must not go on.
bool OpenRunChannel(RunChannel& channel, const std::filesystem::path& path);
void CloseRunChannel(RunChannel& channel);

// What the run was asked: the command as typed (argv[1]; empty when none), the whole command line,
// the bridge KORV47XX_BRIDGE chooses and the part's serial.
void TellStart(RunChannel* channel, const std::string& command, const std::string& commandLine,
               const std::string& bridgeChoice, const std::string& partSerial);
// The CFG file read: the model it names, then each rule its values break (level and message), so
// that a caller judges a file without reading the report's words.
void TellCfgRead(RunChannel* channel, const CfgFile& cfg);
// The chip found: its model and slave address.
void TellChipFound(RunChannel* channel, const Chip& chip);
// Bytes acknowledged so far of a write of `total` bytes.
void TellWritten(RunChannel* channel, unsigned written, unsigned total);
// The chip's content is being checked against what it should hold.
void TellVerifying(RunChannel* channel);
// One bridge or adapter of -LB's listing.
void TellListed(RunChannel* channel, const ListedAdapter& adapter);
// -LB found nothing: why, in the tool's words (the library's failure, when one was said); null when
// nothing failed and simply no bridge is attached.
void TellNoneListed(RunChannel* channel, const std::string& reason);

// How the run ended: the log's row (the same fields), the reason in the tool's words (the last red
// line; none for status 0), the exit status, and where the record went.
struct RunEnd {
    std::string timeUtc;
    std::string commandLine;
    const char* cfgFileName = nullptr;
    std::string partSerial;
    std::string station;
    std::string job; // empty: the command keeps no record
    RunRecord record;
    std::string reason;
    int status = 0;
    RecordStore store = RecordStore::None;
    size_t waiting = 0;     // rows kept in the spool once the run is done
    uint64_t countedAt = 0; // when `waiting` was counted; 0: never
};
void TellEnd(RunChannel* channel, const RunEnd& end);
