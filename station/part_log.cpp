/*
 * Rebuilds the latest runs for the results table from the per-part CSV log or from the database.
 * For the log, the header comes from the file's first line. The file is then read backwards from
 * its end in doubling pieces, and only whole lines are parsed. ParseLogLines finds fields by the
 * header's names, so column order does not matter. The database rows are turned into the same
 * LoggedRun values and reversed to oldest first.
 */
#include "station/part_log.h"

#include "platform/files.h"
#include "platform/interruptions.h"
#include "records/database.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace station {

namespace {

// What a restart reads of the log's end: a first piece, doubled while too few lines, at most tailMax.
constexpr uint64_t tailPiece = 64 * 1024;
// Pieces grow 64 KiB, 128 KiB and so on up to 4 MiB, so there are seven reads at most. After the
// last one, whatever was read is parsed even if it holds fewer lines than asked for.
constexpr uint64_t tailMax = 4 * 1024 * 1024;

// The log's first line: the names of the columns.
std::vector<std::string> ReadHeader(const std::filesystem::path& path) {
    FILE* file = platform::OpenRegularFile(path);
    if (file == nullptr) {
        return {};
    }
    // Only one fgets is made, so a header longer than 1023 bytes is cut, and the column names past
    // the cut are lost.
    char line[1024];
    std::vector<std::string> header;
    if (std::fgets(line, sizeof line, file) != nullptr) {
        std::string_view text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
            text.remove_suffix(1);
        }
        header = CsvFields(text);
    }
    std::fclose(file);
    return header;
}

// Names are tried in the order given, so "part_serial" wins over "part" when both are present.
// Returns -1 when the header holds none of them.
int Column(const std::vector<std::string>& header, std::initializer_list<std::string_view> names) {
    for (std::string_view name : names) {
        const auto found = std::find(header.begin(), header.end(), name);
        if (found != header.end()) {
            return static_cast<int>(found - header.begin());
        }
    }
    return -1;
}

} // namespace

std::vector<std::string> CsvFields(std::string_view line) {
    std::vector<std::string> fields;
    std::string field;
    bool quoted = false;
    // Only a quote followed by one of the formula starters is taken off: '=SUM becomes =SUM, while
    // a lone ' or 'abc stays as it is.
    const auto finish = [&] {
        if (field.size() > 1 && field[0] == '\'' &&
            std::string_view("=+-@\t\r").find(field[1]) != std::string_view::npos) {
            field.erase(0, 1);
        }
        fields.push_back(field);
        field.clear();
    };
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            // Inside quotes, a doubled quote is one literal quote. A single quote closes the
            // quoting, and any text after it joins the same field, so "a"b gives ab.
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            finish();
        } else {
            field += c;
        }
    }
    // The last field is always finished, so "a," gives two fields and an empty line gives one
    // empty field.
    finish();
    return fields;
}

std::vector<LoggedRun> ParseLogLines(std::string_view text, std::vector<std::string>& header) {
    std::vector<LoggedRun> runs;
    size_t start = 0;
    for (size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n', start)) {
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.empty()) {
            continue;
        }
        const std::vector<std::string> fields = CsvFields(line);
        // A header line met inside the text replaces the columns for the lines that follow it.
        if (!fields.empty() && fields[0] == "time_utc") {
            header = fields;
            continue;
        }
        // Looked up again on every line, because the header may have changed since the previous
        // one.
        const int time = Column(header, {"time_utc"});
        const int bridge = Column(header, {"bridge_serial"});
        const int part = Column(header, {"part_serial", "part"});
        const int outcome = Column(header, {"outcome"});
        const int status = Column(header, {"exit_status"});
        const int job = Column(header, {"job"});
        const auto field = [&](int column) {
            return column >= 0 && static_cast<size_t>(column) < fields.size() ? fields[column]
                                                                              : std::string();
        };
        // Rows are dropped only when the header lacks a time or bridge column. A missing part,
        // outcome or job column gives an empty string.
        if (time < 0 || bridge < 0) {
            continue;
        }
        LoggedRun run;
        run.time = field(time);
        run.bridge = field(bridge);
        run.part = field(part);
        run.outcome = field(outcome);
        run.job = field(job);
        const std::string statusText = field(status);
        // An empty status becomes -1, while text that atoi cannot read becomes 0.
        run.exitStatus = statusText.empty() ? -1 : std::atoi(statusText.c_str());
        runs.push_back(run);
    }
    return runs;
}

std::vector<LoggedRun> LastLoggedRuns(const std::filesystem::path& path, size_t count) {
    // Read from the file's start, because the tail read below usually does not reach the header.
    std::vector<std::string> header = ReadHeader(path);
    FILE* file = platform::OpenRegularFile(path);
    if (file == nullptr || header.empty()) {
        if (file != nullptr) {
            std::fclose(file);
        }
        return {};
    }
    uint64_t size = 0;
    std::string text;
    // From the end, a piece at a time, until enough whole lines or the bound: however large the log.
    for (uint64_t piece = tailPiece; platform::OpenFileSize(file, size) && piece <= tailMax; piece *= 2) {
        // For a 200 KiB log, the first piece starts at 136 KiB. from is 0 only when the whole file
        // fits in the piece.
        const uint64_t from = size > piece ? size - piece : 0;
        text.assign(static_cast<size_t>(size - from), '\0');
        if (std::fseek(file, static_cast<long>(from), SEEK_SET) != 0) {
            text.clear();
            break;
        }
        // A short read shrinks the text to what was actually read.
        text.resize(std::fread(text.data(), 1, text.size(), file));
        if (from > 0) {
            // The first line may be cut.
            const size_t first = text.find('\n');
            text.erase(0, first == std::string::npos ? text.size() : first + 1);
        }
        // Stops once the text holds more than count line ends, or once the file's start is in it.
        // For example, count 10 needs 11 line ends.
        if (from == 0 || static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) > count) {
            break;
        }
    }
    std::fclose(file);
    // Only whole lines: a run may be adding its line right now.
    text.resize(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
    // The header read from the file's start sets the columns, unless the tail itself holds a
    // header line.
    std::vector<LoggedRun> runs = ParseLogLines(text, header);
    // Lines are oldest first, so the newest count runs are the last ones.
    if (runs.size() > count) {
        runs.erase(runs.begin(), runs.end() - static_cast<long>(count));
    }
    return runs;
}

bool LastDatabaseRuns(const std::string& uri, const std::string& station, size_t count,
                      std::chrono::milliseconds wait, std::vector<LoggedRun>& runs, std::string& why) {
    runs.clear();
    Database database;
    database.uri = uri;
    // The deadline is fixed here, so `wait` is measured from this moment.
    database.interruptionsSeen = platform::InterruptionCount();
    database.until = std::chrono::steady_clock::now() + wait;
    std::vector<RunRow> rows;
    if (!LastStationRows(database, station, count, rows, why)) {
        return false;
    }
    const auto field = [](const RunRow& row, const char* name) {
        const int column = RunColumnIndex(name);
        // A null value, or a name RunColumnIndex does not know, gives an empty string.
        return column >= 0 && row[static_cast<size_t>(column)] ? *row[static_cast<size_t>(column)]
                                                               : std::string();
    };
    // Newest first from the database, oldest first as the log's lines.
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
        LoggedRun run;
        run.time = field(*row, "time_utc");
        run.bridge = field(*row, "bridge_serial");
        run.part = field(*row, "part_serial");
        run.outcome = field(*row, "outcome");
        const std::string status = field(*row, "exit_status");
        // The same rule as for the log: empty becomes -1, and unreadable text becomes 0.
        run.exitStatus = status.empty() ? -1 : std::atoi(status.c_str());
        run.job = field(*row, "job");
        runs.push_back(run);
    }
    return true;
}

} // namespace station
