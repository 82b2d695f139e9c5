// The per-part log file the runs write (KORV47XX_LOG): after a restart, the results table starts from
// its last lines. What a run did the console learns from the run's channel alone.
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
    std::string job; // empty unless the log has a job column
};

// The last `count` runs of the log file, oldest first: read from its end in bounded pieces, so that a
// log of any size costs little. None when it is no file, or has no header.
std::vector<LoggedRun> LastLoggedRuns(const std::filesystem::path& path, size_t count);

// Parses whole lines of the log (each ending with a line end); the header, when met, sets the columns.
std::vector<LoggedRun> ParseLogLines(std::string_view text, std::vector<std::string>& header);

} // namespace station
