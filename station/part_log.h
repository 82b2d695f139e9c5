// The per-part records the runs keep (KORV47XX_LOG): after a restart, the results table starts from the
// log file's last lines or the line's database's last rows of this station. What a run did the console
// learns from the run's channel alone.
#pragma once

#include <chrono>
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

// The last `count` runs of `station` in the database the URI names, oldest first, read within `wait`.
// False with the reason in `why` when they could not be read in that time.
bool LastDatabaseRuns(const std::string& uri, const std::string& station, size_t count,
                      std::chrono::milliseconds wait, std::vector<LoggedRun>& runs, std::string& why);

// Parses whole lines of the log (each ending with a line end); the header, when met, sets the columns.
std::vector<LoggedRun> ParseLogLines(std::string_view text, std::vector<std::string>& header);

} // namespace station
