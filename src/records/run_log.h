// The per-run log: when KORV47XX_LOG names a file, every run of a command that uses the bridge appends
// one CSV line to it.
#pragma once

#include "common/run_settings.h"
#include "platform/platform.h"
#include "records/run_record.h"

#include <string>

// The first line of a new log: the names of the columns. A log started before the part's serial was
// recorded has the first line without its last column, and keeps it.
extern const char* const runLogHeader;
extern const char* const runLogHeaderWithoutPart;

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

// One line of the log (without its line end). cfgFileName: null for a command without a CFG file.
std::string RunLogLine(const std::string& timeUtc, const std::string& commandLine, const char* cfgFileName,
                       const RunRecord& record, int status);

struct RunLog {
    platform::AppendFile file = platform::noAppendFile;
    std::string name;       // as the variable gives it; empty: no log
    bool partColumn = true; // false: the file's header has no part_serial column
};

// Opens the log KORV47XX_LOG names, if any, and writes the header line into a new one. 1 = ready or no
// log; 0 = the log cannot be written (the red line is printed): the run must not go on.
int OpenRunLog(RunLog& log, const RunSettings& settings);

// Appends the run's line (the part's serial last where the file has its column), then closes the log. Returns
// the run's exit status: `status`, or 1 when the line could not be written (the red line is printed).
int FinishRunLog(RunLog& log, const std::string& commandLine, const char* cfgFileName,
                 const RunRecord& record, int status, const std::string& partSerial);
