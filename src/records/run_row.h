// One run's row in the database table: the log line's fields as typed columns, plus the station, a
// run id and the part's serial. Also the text a row is kept in while the database is away.
#pragma once

#include "records/run_record.h"

#include <array>
#include <iterator>
#include <optional>
#include <string>

inline constexpr const char* runTable = "korv47xx_runs";

// The table's columns, in the order of every row's values.
inline constexpr const char* runColumns[] = {
    "run_id",   "time_utc", "station",  "command_line", "bridge_serial", "chip_model", "slave_address",
    "cfg_file", "file_crc", "chip_crc", "exit_status",  "outcome",       "part_serial"};
inline constexpr size_t runColumnCount = std::size(runColumns);

// Each column's value as the text PostgreSQL reads for its type; none: NULL (nothing to tell).
using RunRow = std::array<std::optional<std::string>, runColumnCount>;

// What tells one run from every other: its random id, the computer it ran on, the part it worked on.
struct RunIdentity {
    std::string runId;
    std::string station;
    std::string partSerial;
};

// cfgFileName: null for a command without a CFG file. Numbers in decimal; texts as valid UTF-8.
RunRow MakeRunRow(const RunIdentity& identity, const std::string& timeUtc, const std::string& commandLine,
                  const char* cfgFileName, const RunRecord& record, int status);

// A random (version 4) UUID in its usual text form; empty when no random numbers could be had.
std::string NewRunId();

// A row as lines "column=value" (a column without value left out; backslash, line feed and carriage
// return in a value as \\, \n and \r), and back. Parsing fails on an unknown column, a line without
// "=", a bad escape or a row without its run id.
std::string RowText(const RunRow& row);
bool ParseRowText(const std::string& text, RunRow& row);
