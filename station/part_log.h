// The per-part log the runs write (KORV47XX_LOG): the station reads the lines added since it started,
// for the session's counters and the last results.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace station {

// The fields of one CSV line (quoted fields with doubled quotes, as the tool writes them), the leading
// ' the tool puts before a field a spreadsheet would run taken off again.
std::vector<std::string> CsvFields(std::string_view line);

// A line of the log by the header's column names.
struct LoggedRun {
    std::string time;
    std::string bridge;
    std::string part; // empty unless the log has a part column
    std::string outcome;
    int exitStatus = -1;
};

struct PartLogReader {
    std::filesystem::path path;
    uint64_t offset = 0;             // read up to here
    std::vector<std::string> header; // the column names
};

// Starts reading at the end of the log as it is now: the session counts what comes after.
void StartAtEnd(PartLogReader& reader);

// The whole lines added since the last call.
std::vector<LoggedRun> ReadNewRuns(PartLogReader& reader);

// Parses whole lines of the log (each ending with a line end); the header, when met, sets the columns.
std::vector<LoggedRun> ParseLogLines(std::string_view text, std::vector<std::string>& header);

} // namespace station
