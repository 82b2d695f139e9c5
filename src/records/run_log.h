// The per-run log: when KORV47XX_LOG names a file, every run of a command that uses the bridge appends
// one CSV line to it.
#pragma once

#include "common/run_settings.h"
#include "platform/append_files.h"
#include "records/run_record.h"
#include "records/run_row.h"

#include <string>

// The header line of a log of the first `columns` log columns of runColumns (all of them: a new log).
std::string RunLogHeader(size_t columns);
// The log columns: runColumns' with inLog.
size_t RunLogColumnCount();
// The fewest log columns a log ever had (before the part's serial was recorded).
inline constexpr size_t oldestLogColumns = 10;

// The chip's model as the records name it: "TQ4702", "unknown".
std::string ChipModelText(ChipModel model);

// "ok" for status 0; otherwise the recorded reason, else "error".
const char* OutcomeWord(const RunRecord& record, int status);

// One CSV field: its control characters escaped as the console escapes them (\xNN), then as it is, or
// in double quotes (each quote doubled) when it holds a comma or a double quote. A field that starts
// with =, +, -, @ or a tab gets a leading ' first, so that a spreadsheet shows it as text and never
// runs it as a formula.
std::string CsvField(const std::string& raw);

// The command line as given, the arguments separated by one blank; an argument that is empty or holds
// a blank or a tab is put in double quotes.
std::string CommandLineText(int argc, char** argv);

// The row's first `columns` log columns as a line of the log (without its line end): an address and a
// CRC in hexadecimal.
std::string RunLogLine(const RunRow& row, size_t columns);

struct RunLog {
    platform::AppendFile file = platform::noAppendFile;
    std::string name;   // as the variable gives it; empty: no log
    size_t columns = 0; // the log columns its header names: those of the release that started it
};

// Opens the log KORV47XX_LOG names, if any, and writes the header line into a new one. 1 = ready or no
// log; 0 = the log cannot be written (the red line is printed): the run must not go on.
int OpenRunLog(RunLog& log, const RunSettings& settings);

// Appends the run's row (as many columns as the file has), then closes the log. Returns the run's exit
// status: `status`, or 1 when the line could not be written (the red line is printed).
int FinishRunLog(RunLog& log, const RunRow& row, int status);
