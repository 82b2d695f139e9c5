/*
 * Turns a run's events into JSON objects, one per line, appended to the file the starting program
 * named. OpenRunChannel creates that file, or leaves it unopened when no path is given. Each Tell
 * function builds an ordered object with NewObject and passes it to Write, which drops it unless
 * the channel is open. CloseRunChannel ends the channel, after which every Tell does nothing.
 * TellCfgRead and TellEnd flatten the CFG check's broken rules and the log's row into fields, so a
 * caller never parses console text.
 */
#include "frontend/run_channel.h"

#include "cfg/value_checks.h"
#include "common/console.h"
#include "common/run_settings.h"
#include "common/version.h"
#include "records/run_log.h"

#include <nlohmann/json.hpp>

#include <cstdlib>

namespace {

// ordered_json: "v" and "type" lead every line, as a person reading the file expects.
using Object = nlohmann::ordered_json;

// A null pointer, a channel opened with an empty path and a closed channel all count as not asked,
// because each leaves file at noAppendFile.
bool Asked(const RunChannel* channel) {
    return channel != nullptr && channel->file != platform::noAppendFile;
}

// Every object starts here, so "v" and "type" are inserted before any other field and stay first
// when dumped.
Object NewObject(const char* type) {
    Object object;
    object["v"] = channelVersion;
    object["type"] = type;
    return object;
}

// An empty string becomes JSON null rather than "", so a caller can tell "not given" from a value.
// For example, a run with no argv[1] gives "command": null.
Object TextOrNull(const std::string& text) {
    return text.empty() ? Object() : Object(text);
}

// One line, one write: a reader never sees half an object, however the lines are read.
void Write(RunChannel* channel, const Object& object) {
    // Returning before the dump means an unasked channel costs no serialization.
    if (!Asked(channel)) {
        return;
    }
    // Bytes that are not UTF-8 (a file name, a serial) become U+FFFD rather than an invalid line.
    const std::string line = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // broken only limits the message: every later line is still appended, and the red line is
    // printed once at most.
    if (!platform::AppendLine(channel->file, line) && !channel->broken) {
        channel->broken = true;
        console::RedErr("Can't write the run's channel %s (%s): its caller is told nothing more\n",
                        console::PrintablePath(channel->path).c_str(), channelVariable);
    }
}

} // namespace

// The path is kept even when it is empty. An empty path leaves file at noAppendFile, so the run
// goes on and every Tell returns at once.
bool OpenRunChannel(RunChannel& channel, const std::filesystem::path& path) {
    channel.path = path;
    if (path.empty()) {
        return true;
    }
    std::string reason;
    // The platform fills reason only when creation fails; it is shown in the refusal below.
    channel.file = platform::CreateAppendFile(path, reason);
    if (channel.file == platform::noAppendFile) {
        console::RedErr("Can't make the run's channel %s (%s): %s: nothing was done\n",
                        console::PrintablePath(path).c_str(), channelVariable,
                        console::Printable(reason).c_str());
        // channel.file is still noAppendFile here, so a caller that went on anyway would write
        // nothing.
        return false;
    }
    return true;
}

// Resetting file after the close makes any later Tell a no-op instead of a write to a closed file.
void CloseRunChannel(RunChannel& channel) {
    platform::CloseAppendFile(channel.file);
    channel.file = platform::noAppendFile;
}

// commandLine is always written as a string; the command, bridge and part become null when empty.
void TellStart(RunChannel* channel, const std::string& command, const std::string& commandLine,
               const std::string& bridgeChoice, const std::string& partSerial) {
    Object object = NewObject("start");
    object["tool"] = toolVersion;
    object["command"] = TextOrNull(command);
    object["command_line"] = commandLine;
    object["bridge"] = TextOrNull(bridgeChoice);
    object["part"] = TextOrNull(partSerial);
    Write(channel, object);
}

void TellCfgRead(RunChannel* channel, const CfgFile& cfg) {
    // Unlike the other Tell functions, this one checks first, so BrokenRules and the text building
    // are skipped when nobody reads them.
    if (!Asked(channel)) {
        return;
    }
    Object object = NewObject("cfg");
    // A file that names no model gives "model": null.
    object["model"] = cfg.model == ChipModel::None ? Object() : Object(ChipModelText(cfg.model));
    Write(channel, object);
    // Each broken rule becomes its own "exception" object, written after the "cfg" object, in
    // BrokenRules' order.
    for (const ValueRule* rule : BrokenRules(cfg)) {
        // The console's message as one line: its pieces joined, runs of blanks and line ends one blank.
        std::string text;
        // Leading blanks are dropped and each run of blanks becomes one space. For example, pieces
        // "Value 0x41\n" and "  too big " give "Value 0x41 too big " before the trim below.
        for (const char* piece : rule->pieces) {
            for (const char* c = piece; *c != '\0'; ++c) {
                const bool blank = *c == ' ' || *c == '\n' || *c == '\r' || *c == '\t';
                if (!blank) {
                    text += *c;
                } else if (!text.empty() && text.back() != ' ') {
                    text += ' ';
                }
            }
        }
        // Removes the single space left when the last piece ends in a blank.
        while (!text.empty() && text.back() == ' ') {
            text.pop_back();
        }
        Object exception = NewObject("exception");
        // Any level other than Error or Warning is written as "fatal".
        exception["level"] = rule->level == RuleLevel::Error     ? "error"
                             : rule->level == RuleLevel::Warning ? "warning"
                                                                 : "fatal";
        exception["text"] = text;
        Write(channel, exception);
    }
}

void TellChipFound(RunChannel* channel, const Chip& chip) {
    Object object = NewObject("chip");
    object["model"] = ChipModelText(chip.model);
    object["address"] = chip.slaveAddress;
    Write(channel, object);
}

void TellWritten(RunChannel* channel, unsigned written, unsigned total) {
    Object object = NewObject("written");
    object["written"] = written;
    object["total"] = total;
    Write(channel, object);
}

void TellVerifying(RunChannel* channel) {
    Write(channel, NewObject("verifying"));
}

void TellListed(RunChannel* channel, const ListedAdapter& adapter) {
    if (adapter.kind == ListedAdapter::Kind::I2cDev) {
        Object object = NewObject("adapter");
        object["node"] = adapter.node;
        object["name"] = adapter.name;
        Write(channel, object);
        return;
    }
    Object object = NewObject("bridge");
    object["serial"] = adapter.serial;
    object["location"] = adapter.location;
    object["description"] = adapter.description;
    object["open_elsewhere"] = adapter.openElsewhere;
    object["speed"] = adapter.speed;
    Write(channel, object);
}

void TellNoneListed(RunChannel* channel, const std::string& reason) {
    Object object = NewObject("none_listed");
    object["reason"] = TextOrNull(reason);
    Write(channel, object);
}

void TellEnd(RunChannel* channel, const RunEnd& end) {
    // The row is built by MakeRunRow, which also builds the log's row, so values[i] belongs to
    // runColumns[i].
    const RunFacts facts{end.timeUtc, end.commandLine, end.cfgFileName, end.job, end.reason, end.status};
    const RunRow values = MakeRunRow({"", end.station, end.partSerial}, facts, end.record);
    // The log's columns by their names, a number as a number, nothing known as null.
    Object row;
    // Columns not in the log are skipped, so the record has exactly the log's fields, keyed by
    // column name.
    for (size_t i = 0; i < runColumnCount; ++i) {
        const RunColumn& column = runColumns[i];
        if (!column.inLog) {
            continue;
        }
        // These column types are parsed as base-10 text into JSON numbers. A column with no value
        // becomes null whatever its type.
        const bool number = column.type == ColumnType::Number || column.type == ColumnType::Address ||
                            column.type == ColumnType::Crc;
        row[column.name] = !values[i] ? Object()
                           : number   ? Object(std::strtol(values[i]->c_str(), nullptr, 10))
                                      : Object(*values[i]);
    }
    Object records;
    // Tells where the record went, how many rows wait in the spool, and when that count was taken.
    records["store"] = RecordStoreWord(end.store);
    records["waiting"] = end.waiting;
    records["counted_at"] = end.countedAt;
    Object object = NewObject("end");
    object["status"] = end.status;
    object["outcome"] = OutcomeWord(end.record, end.status);
    // A status of 0 always gives a null reason, even if end.reason holds text.
    object["reason"] = end.status == 0 ? Object() : TextOrNull(end.reason);
    object["record"] = row;
    object["records"] = records;
    Write(channel, object);
}
