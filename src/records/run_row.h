// One run's row: the columns every record has, stated once. The CSV log, the database table and its
// INSERT, the text a row is kept in while the database is away and the channel's record all come from
// this list.
#pragma once

#include "records/run_record.h"

#include <array>
#include <iterator>
#include <optional>
#include <string>

inline constexpr const char* runTable = "korv47xx_runs";

// How a value is written: in the row (and the database) a number is decimal; the CSV log writes an
// address and a CRC in hexadecimal, the channel every number as a JSON number.
enum class ColumnType { Id, Time, Text, Number, Address, Crc };

struct RunColumn {
    const char* name; // the CSV header's, the table's and the channel's name alike
    ColumnType type;
    const char* sqlType; // as CREATE TABLE states it; a column added later takes NULL
    bool inLog;          // a column of the CSV log and the channel's record (the run id is the database's)
};

// A log's columns are those it was started with: new ones only ever come last.
inline constexpr RunColumn runColumns[] = {
    {"run_id", ColumnType::Id, "uuid PRIMARY KEY", false},
    {"time_utc", ColumnType::Time, "timestamptz NOT NULL", true},
    {"command_line", ColumnType::Text, "text NOT NULL", true},
    {"bridge_serial", ColumnType::Text, "text", true},
    {"chip_model", ColumnType::Text, "text", true},
    {"slave_address", ColumnType::Address, "integer", true},
    {"cfg_file", ColumnType::Text, "text", true},
    {"file_crc", ColumnType::Crc, "integer", true},
    {"chip_crc", ColumnType::Crc, "integer", true},
    {"exit_status", ColumnType::Number, "integer NOT NULL", true},
    {"outcome", ColumnType::Text, "text NOT NULL", true},
    {"part_serial", ColumnType::Text, "text", true},
    {"station", ColumnType::Text, "text", true},
    {"job", ColumnType::Text, "text", true},
    {"reason", ColumnType::Text, "text", true},
};
inline constexpr size_t runColumnCount = std::size(runColumns);

// Each column's value as the text PostgreSQL reads for its type; none: NULL (nothing to tell).
using RunRow = std::array<std::optional<std::string>, runColumnCount>;

// What tells one run from every other: its random id, the station it ran at, the part it worked on.
struct RunIdentity {
    std::string runId;
    std::string station;
    std::string partSerial;
};

// What the run was and how it ended, beside what it found out.
struct RunFacts {
    std::string timeUtc; // with milliseconds: 2024-03-05T14:07:09.123Z
    std::string commandLine;
    const char* cfgFileName = nullptr; // null for a command without a CFG file
    std::string job;                   // the command's word: program, verify, ...
    std::string reason;                // the last red line; only kept for a status other than 0
    int status = 0;
};

// Numbers in decimal; texts as valid UTF-8.
RunRow MakeRunRow(const RunIdentity& identity, const RunFacts& facts, const RunRecord& record);

// The column's index in the list; -1 when there is none of that name.
int RunColumnIndex(const std::string& name);

// A random (version 4) UUID in its usual text form; empty when no random numbers could be had.
std::string NewRunId();

// A row as lines "column=value" (a column without value left out; backslash, line feed and carriage
// return in a value as \\, \n and \r), and back. Parsing fails on an unknown column, a line without
// "=", a bad escape or a row without its run id.
std::string RowText(const RunRow& row);
bool ParseRowText(const std::string& text, RunRow& row);
