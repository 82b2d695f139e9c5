#include "records/run_log.h"

#include "common/chip_model.h"
#include "common/console.h"

#include <cstdio>
#include <iterator>
#include <string_view>

const char* const runLogHeaderWithoutPart = "time_utc,command_line,bridge_serial,chip_model,slave_address,"
                                            "cfg_file,file_crc,chip_crc,exit_status,outcome";
const char* const runLogHeader = "time_utc,command_line,bridge_serial,chip_model,slave_address,cfg_file,file_"
                                 "crc,chip_crc,exit_status,outcome,part_serial";

namespace {

std::string Hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*x", digits, value);
    return text;
}

// Whether the existing log's first line is the header of the columns before part_serial: a file
// some spreadsheet or script reads as it is. Anything else (a new header, a file just created by
// another run, not yet holding its header) takes the new column.
bool StartedWithoutPart(const std::filesystem::path& path) {
    FILE* file = platform::OpenRegularFile(path);
    if (file == nullptr) {
        return false;
    }
    char line[256] = {};
    const bool read = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
    std::string_view first(line);
    while (!first.empty() && (first.back() == '\n' || first.back() == '\r')) {
        first.remove_suffix(1);
    }
    return read && first == runLogHeaderWithoutPart;
}

} // namespace

std::string ChipModelText(ChipModel model) {
    if (model == ChipModel::Unknown) {
        return "unknown";
    }
    return ChipModelName(model);
}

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

std::string RunLogLine(const std::string& timeUtc, const std::string& commandLine, const char* cfgFileName,
                       const RunRecord& record, int status) {
    const bool chipFound = record.chipModel != ChipModel::None;
    const std::string fields[] = {
        timeUtc,
        commandLine,
        record.bridgeSerial,
        chipFound ? ChipModelText(record.chipModel) : "",
        chipFound ? Hex(record.slaveAddress, 2) : "",
        cfgFileName != nullptr ? cfgFileName : "",
        record.fileCrcKnown ? Hex(record.fileCrc, 4) : "",
        record.chipCrcKnown ? Hex(record.chipCrc, 4) : "",
        std::to_string(status),
        OutcomeWord(record, status),
    };
    std::string line = CsvField(fields[0]);
    for (size_t i = 1; i < std::size(fields); ++i) {
        line += ',';
        line += CsvField(fields[i]);
    }
    return line;
}

int OpenRunLog(RunLog& log, const RunSettings& settings) {
    const std::filesystem::path& path = settings.runLogPath;
    if (settings.runLog.empty() || path.empty()) {
        return 1;
    }
    log.name = settings.runLog;
    bool created = false;
    std::string reason;
    log.file = platform::OpenAppendFile(path, created, reason);
    if (log.file != platform::noAppendFile && (!created || platform::AppendLine(log.file, runLogHeader))) {
        log.partColumn = created || !StartedWithoutPart(path);
        return 1;
    }
    if (log.file != platform::noAppendFile) {
        reason = "its header line could not be written";
    }
    console::RedErr("Can't write the log file %s (%s): nothing was done (%s)\n",
                    console::Printable(log.name).c_str(), runLogVariable, console::Printable(reason).c_str());
    platform::CloseAppendFile(log.file);
    log.file = platform::noAppendFile;
    return 0;
}

int FinishRunLog(RunLog& log, const std::string& commandLine, const char* cfgFileName,
                 const RunRecord& record, int status, const std::string& partSerial) {
    if (log.file == platform::noAppendFile) {
        return status;
    }
    std::string line = RunLogLine(platform::UtcTimestamp(), commandLine, cfgFileName, record, status);
    if (log.partColumn) {
        line += ',' + CsvField(partSerial);
    }
    const bool written = platform::AppendLine(log.file, line);
    platform::CloseAppendFile(log.file);
    log.file = platform::noAppendFile;
    if (!written) {
        console::RedErr("Can't write the log file %s (%s): this run is not in it\n",
                        console::Printable(log.name).c_str(), runLogVariable);
        return 1;
    }
    return status;
}
