/*
 * Builds and appends the lines of the per-run CSV log. OpenRunLog opens the file for appending. A
 * newly created file gets today's full header; for an existing one, HeaderColumns reads back how
 * many columns its header names, so later lines match it. FinishRunLog writes one line from
 * RunLogLine, which walks the log columns of runColumns, turns addresses and CRCs into hexadecimal
 * and escapes each value through CsvField, then closes the file. ChipModelText and OutcomeWord
 * give the texts the row records, and CommandLineText joins the arguments into one string.
 */
#include "records/run_log.h"

#include "common/chip_model.h"
#include "common/console.h"
#include "platform/files.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string_view>

namespace {

// For example, Hex(80, 2) gives "0x50" and Hex(4660, 4) gives "0x1234"; 16 bytes hold "0x", the
// hex digits of a 32-bit unsigned value and the terminator.
std::string Hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*x", digits, value);
    return text;
}

// How many log columns the existing log's header names, when it is the header of an earlier release: a
// file some spreadsheet or script reads as it is. Anything else (today's header, a file just created
// by another run, not yet holding its header) takes every column.
size_t HeaderColumns(const std::filesystem::path& path) {
    const size_t all = RunLogColumnCount();
    // A file that can't be opened is treated as today's log.
    FILE* file = platform::OpenRegularFile(path);
    if (file == nullptr) {
        return all;
    }
    // Zeroed so that a failed read leaves an empty line. A header longer than 1023 bytes is cut
    // off, matches no older header, and so takes every column.
    char line[1024] = {};
    const bool read = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
    std::string_view first(line);
    // Strips both LF and CR LF line ends before comparing.
    while (!first.empty() && (first.back() == '\n' || first.back() == '\r')) {
        first.remove_suffix(1);
    }
    // Tries only counts from the oldest up to one below all. Today's header, or no match, falls
    // through to all; a header equal to RunLogHeader(11), for example, returns 11.
    for (size_t columns = oldestLogColumns; read && columns < all; ++columns) {
        if (first == RunLogHeader(columns)) {
            return columns;
        }
    }
    return all;
}

} // namespace

std::string ChipModelText(ChipModel model) {
    if (model == ChipModel::Unknown) {
        return "unknown";
    }
    return ChipModelName(model);
}

// Any status other than 0 with no recorded outcome reads as "error".
const char* OutcomeWord(const RunRecord& record, int status) {
    if (status == 0) {
        return "ok";
    }
    switch (record.outcome) {
    case RunOutcome::Mismatch:
        return "mismatch";
    case RunOutcome::Cancelled:
        return "cancelled";
    case RunOutcome::NoBridge:
        return "no-bridge";
    case RunOutcome::NoChip:
        return "no-chip";
    case RunOutcome::Refused:
        return "refused";
    case RunOutcome::Interrupted:
        return "interrupted";
    case RunOutcome::Error:
        return "error";
    case RunOutcome::Unset:
        break;
    }
    return "error";
}

std::string CsvField(const std::string& raw) {
    // Control characters reach a reader of the log (`tail -f`) escaped, as on the console.
    const std::string text = console::Printable(raw);
    // The file name and the serial number come from outside: neither may become a formula.
    const bool formula =
        !text.empty() && std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos;
    const std::string field = formula ? "'" + text : text;
    // Quotes are added only when needed; for example a,b"c becomes "a,b""c".
    if (field.find_first_of(",\"\r\n") == std::string::npos) {
        return field;
    }
    std::string quoted = "\"";
    for (char c : field) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

std::string CommandLineText(int argc, char** argv) {
    std::string text;
    for (int i = 0; i < argc; ++i) {
        const std::string argument = argv[i];
        if (i > 0) {
            text += ' ';
        }
        const bool quoted = argument.empty() || argument.find_first_of(" \t") != std::string::npos;
        text += quoted ? "\"" + argument + "\"" : argument;
    }
    return text;
}

// With runColumns as listed, this is 14: every column except run_id.
size_t RunLogColumnCount() {
    return static_cast<size_t>(std::count_if(std::begin(runColumns), std::end(runColumns),
                                             [](const RunColumn& c) { return c.inLog; }));
}

std::string RunLogHeader(size_t columns) {
    std::string header;
    for (const RunColumn& column : runColumns) {
        // Takes the first `columns` log columns in table order, so a count of 0 gives an empty
        // header.
        if (column.inLog && columns > 0) {
            header += header.empty() ? "" : ",";
            header += column.name;
            --columns;
        }
    }
    return header;
}

std::string RunLogLine(const RunRow& row, size_t columns) {
    std::string line;
    bool first = true;
    // Stops after `columns` log columns, so a log started by an older release gets lines exactly
    // as wide as its header.
    for (size_t i = 0; i < runColumnCount && columns > 0; ++i) {
        if (!runColumns[i].inLog) {
            continue;
        }
        --columns;
        // A null value becomes an empty field.
        std::string value = row[i].value_or("");
        const ColumnType type = runColumns[i].type;
        // The row holds decimal text, which is parsed and rewritten; for example an address of
        // "80" becomes "0x50" and a CRC of "4660" becomes "0x1234". A null value stays empty.
        if (row[i] && (type == ColumnType::Address || type == ColumnType::Crc)) {
            value = Hex(static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10)),
                        type == ColumnType::Address ? 2 : 4);
        }
        line += first ? "" : ",";
        line += CsvField(value);
        first = false;
    }
    return line;
}

int OpenRunLog(RunLog& log, const RunSettings& settings) {
    const std::filesystem::path& path = settings.runLogPath;
    // Without a name or a path there is no log to write, and the run may go on.
    if (settings.runLog.empty() || path.empty()) {
        return 1;
    }
    log.name = settings.runLog;
    bool created = false;
    std::string reason;
    log.file = platform::OpenAppendFile(path, created, reason);
    // A new file must take its header before it counts as ready; an existing one is used as it is.
    if (log.file != platform::noAppendFile &&
        (!created || platform::AppendLine(log.file, RunLogHeader(RunLogColumnCount())))) {
        log.columns = created ? RunLogColumnCount() : HeaderColumns(path);
        return 1;
    }
    // The file opened but the header failed, so this reason replaces the one from the open.
    if (log.file != platform::noAppendFile) {
        reason = "its header line could not be written";
    }
    console::RedErr("Can't write the log file %s (%s): nothing was done (%s)\n",
                    console::Printable(log.name).c_str(), runLogVariable, console::Printable(reason).c_str());
    platform::CloseAppendFile(log.file);
    log.file = platform::noAppendFile;
    return 0;
}

int FinishRunLog(RunLog& log, const RunRow& row, int status) {
    // With no log open, the status passes through unchanged.
    if (log.file == platform::noAppendFile) {
        return status;
    }
    const bool written = platform::AppendLine(log.file, RunLogLine(row, log.columns));
    // The file is closed whether or not the write succeeded, so each run appends exactly one line.
    platform::CloseAppendFile(log.file);
    log.file = platform::noAppendFile;
    if (!written) {
        console::RedErr("Can't write the log file %s (%s): this run is not in it\n",
                        console::Printable(log.name).c_str(), runLogVariable);
        return 1;
    }
    return status;
}
