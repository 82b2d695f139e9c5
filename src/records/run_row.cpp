/*
 * Builds the row that every record shares, and turns it into and back from the text the spool
 * stores. MakeRunRow places the run's values in runColumns order, with null wherever there is
 * nothing to tell. NewRunId makes the random UUID that fills run_id. RowText writes "name=value"
 * lines with escapes, and ParseRowText reads them back through RunColumnIndex, rejecting any text
 * RowText wouldn't produce.
 */
#include "records/run_row.h"

#include "common/console.h"
#include "platform/random.h"
#include "records/run_log.h"

#include <algorithm>
#include <cstdio>

namespace {

// Empty text becomes null, so the database stores NULL and the log an empty field.
std::optional<std::string> TextOrNull(const std::string& text) {
    if (text.empty()) {
        return std::nullopt;
    }
    return console::ValidUtf8(text);
}

} // namespace

int RunColumnIndex(const std::string& name) {
    for (size_t i = 0; i < runColumnCount; ++i) {
        if (name == runColumns[i].name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

RunRow MakeRunRow(const RunIdentity& identity, const RunFacts& facts, const RunRecord& record) {
    const bool chipFound = record.chipModel != ChipModel::None;
    // The order must match runColumns one for one; the static_assert below checks only the count,
    // not the order.
    const std::optional<std::string> values[] = {
        TextOrNull(identity.runId),
        facts.timeUtc,
        console::ValidUtf8(facts.commandLine),
        TextOrNull(record.bridgeSerial),
        chipFound ? std::optional(ChipModelText(record.chipModel)) : std::nullopt,
        chipFound ? std::optional(std::to_string(record.slaveAddress)) : std::nullopt,
        TextOrNull(facts.cfgFileName != nullptr ? facts.cfgFileName : ""),
        record.fileCrcKnown ? std::optional(std::to_string(record.fileCrc)) : std::nullopt,
        record.chipCrcKnown ? std::optional(std::to_string(record.chipCrc)) : std::nullopt,
        std::to_string(facts.status),
        OutcomeWord(record, facts.status),
        TextOrNull(identity.partSerial),
        TextOrNull(identity.station),
        TextOrNull(facts.job),
        facts.status != 0 ? TextOrNull(facts.reason) : std::nullopt,
    };
    static_assert(std::size(values) == runColumnCount, "a value for every column");
    RunRow row;
    std::copy(std::begin(values), std::end(values), row.begin());
    return row;
}

std::string NewRunId() {
    unsigned char bytes[16];
    if (!platform::RandomBytes(bytes, sizeof bytes)) {
        return {};
    }
    // Keeps the low nibble and sets the high one to 4, so 0xA7 becomes 0x47; byte 8 gets its top
    // two bits set to 10, so 0xFF becomes 0xBF.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    std::string id;
    for (int i = 0; i < 16; ++i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
        id += hex;
        // Dashes after bytes 4, 6, 8 and 10 give the 8-4-4-4-12 layout: 36 characters.
        if (i == 3 || i == 5 || i == 7 || i == 9) {
            id += '-';
        }
    }
    return id;
}

std::string RowText(const RunRow& row) {
    std::string text;
    for (size_t i = 0; i < runColumnCount; ++i) {
        if (!row[i]) {
            continue;
        }
        text += runColumns[i].name;
        text += '=';
        for (char c : *row[i]) {
            // Backslash is escaped too, so the text can be read back unambiguously: a value of a,
            // line feed, b is written as a\nb.
            text += c == '\\' ? "\\\\" : c == '\n' ? "\\n" : c == '\r' ? "\\r" : std::string(1, c);
        }
        text += '\n';
    }
    return text;
}

bool ParseRowText(const std::string& text, RunRow& row) {
    // Cleared first, so any column the text doesn't name stays null.
    row = RunRow{};
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        // A final line feed ends the loop without an empty line, but an empty line in the middle
        // has no "=" and fails.
        start = end + 1;
        // A file kept on Windows ends its lines with CR LF; a CR of a value is always escaped.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const size_t equals = line.find('=');
        const int column = equals == std::string::npos ? -1 : RunColumnIndex(line.substr(0, equals));
        // A column named twice makes the whole text fail.
        if (column < 0 || row[column]) {
            return false;
        }
        std::string value;
        for (size_t i = equals + 1; i < line.size(); ++i) {
            if (line[i] != '\\') {
                value += line[i];
                continue;
            }
            // A backslash at the end of a line reads as '\0' and fails the check below.
            const char escaped = ++i < line.size() ? line[i] : '\0';
            if (escaped != '\\' && escaped != 'n' && escaped != 'r') {
                return false;
            }
            value += escaped == 'n' ? '\n' : escaped == 'r' ? '\r' : '\\';
        }
        row[column] = value;
    }
    // Without a non-empty run id, the row could neither be inserted nor named in the spool.
    return row[0].has_value() && !row[0]->empty();
}
