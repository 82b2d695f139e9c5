#include "station/run_report.h"

#include "platform/files.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cinttypes>

namespace station {

namespace {

using nlohmann::json;

// The longest line a run writes is its end, well under this; anything longer is no channel's.
constexpr size_t lineMax = 64 * 1024;
// What a run's channel may grow to: -LB of many boards is the largest, far below this.
constexpr uint64_t channelMax = 16 * 1024 * 1024;
// Steps of the jobs that write nothing, for their progress: chip found, verifying.
constexpr int jobSteps = 2;

std::string Hex(const json& value) {
    if (!value.is_number_unsigned()) {
        return {};
    }
    char text[16];
    std::snprintf(text, sizeof text, "%#06" PRIx64, value.get<uint64_t>());
    return text;
}

std::string TextOf(const json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

void TakeEnd(RunReport& report, const json& object) {
    report.ended = true;
    report.status = object.value("status", -1);
    report.outcome = TextOf(object, "outcome");
    report.reason = TextOf(object, "reason");
    const json record = object.value("record", json::object());
    if (record.is_object()) {
        report.fileCrc = Hex(record.value("file_crc", json()));
        report.chipCrc = Hex(record.value("chip_crc", json()));
        report.part = TextOf(record, "part_serial");
        report.time = TextOf(record, "time_utc");
        if (report.model.empty()) {
            report.model = TextOf(record, "chip_model");
        }
    }
    const auto records = object.find("records");
    if (records != object.end() && records->is_object()) {
        report.recordsStore = TextOf(*records, "store");
        const json waiting = records->value("waiting", json());
        report.recordsWaiting = waiting.is_number_integer() ? waiting.get<int>() : -1;
        const json counted = records->value("counted_at", json());
        report.recordsCountedAt = counted.is_number_unsigned() ? counted.get<uint64_t>() : 0;
    }
}

void TakeLine(RunReport& report, std::string_view line) {
    const json object = json::parse(line, nullptr, false);
    if (!object.is_object() || object.value("v", 0) != 1) {
        ++report.badLines;
        return;
    }
    const std::string type = TextOf(object, "type");
    if (type == "chip") {
        report.model = TextOf(object, "model");
    } else if (type == "written") {
        report.written = object.value("written", 0u);
        report.total = object.value("total", 0u);
    } else if (type == "verifying") {
        report.verifying = true;
    } else if (type == "cfg") {
        report.cfgModel = TextOf(object, "model");
    } else if (type == "exception") {
        report.exceptions.push_back(TextOf(object, "text"));
    } else if (type == "bridge") {
        BridgeListing bridge;
        bridge.serial = TextOf(object, "serial");
        bridge.locationValue = object.value("location", uint64_t{0});
        bridge.location = Hex(object.value("location", json()));
        bridge.description = TextOf(object, "description");
        bridge.open = object.value("open_elsewhere", false);
        report.bridges.push_back(bridge);
    } else if (type == "none_listed") {
        report.noneListed = true;
        report.noneListedReason = TextOf(object, "reason");
    } else if (type == "end") {
        TakeEnd(report, object);
    }
}

} // namespace

void TakeChannel(RunReport& report, std::string_view piece) {
    report.pending.append(piece);
    size_t start = 0;
    for (size_t end = report.pending.find('\n'); end != std::string::npos;
         end = report.pending.find('\n', start)) {
        TakeLine(report, std::string_view(report.pending).substr(start, end - start));
        start = end + 1;
    }
    report.pending.erase(0, start);
    if (report.pending.size() > lineMax) {
        ++report.badLines;
        report.pending.clear();
    }
}

int ProgressPercent(const RunReport& report, bool writes) {
    if (writes) {
        // The write is most of a run: the verification the rest.
        const int written = report.total == 0 ? 0 : static_cast<int>(report.written * 90 / report.total);
        return report.verifying ? 95 : written;
    }
    const int steps = (report.model.empty() ? 0 : 1) + (report.verifying ? 1 : 0);
    return steps * 100 / (jobSteps + 1);
}

size_t ReadChannel(ChannelFile& channel, RunReport& report, size_t limit) {
    if (channel.file == nullptr) {
        // Made by the run itself, in our own folder; until it is there, nothing was said.
        channel.file = platform::OpenRegularFileNoLink(channel.path);
        if (channel.file == nullptr) {
            return 0;
        }
    }
    limit = static_cast<size_t>(std::min<uint64_t>(limit, channelMax - std::min(channelMax, channel.read)));
    // A seek to where we are between reads: the C library then reads what was added since its end of
    // file (Windows' keeps the end of file otherwise).
    if (std::fseek(channel.file, static_cast<long>(channel.read), SEEK_SET) != 0) {
        return 0;
    }
    char buffer[8192];
    size_t total = 0;
    while (total < limit) {
        const size_t got = std::fread(buffer, 1, std::min(sizeof buffer, limit - total), channel.file);
        if (got == 0) {
            break; // for now: it may grow still
        }
        total += got;
        TakeChannel(report, std::string_view(buffer, got));
    }
    channel.read += total;
    return total;
}

void TakeConsoleText(ConsoleTail& tail, std::string_view piece) {
    for (const char c : piece) {
        if (c != '\n' && tail.pending.size() < 4096) {
            tail.pending += c;
            continue;
        }
        std::string text;
        for (size_t i = 0; i < tail.pending.size(); ++i) {
            const unsigned char at = static_cast<unsigned char>(tail.pending[i]);
            if (at == 0x1b && i + 1 < tail.pending.size() && tail.pending[i + 1] == '[') {
                i += 2; // a colour: up to its final letter
                while (i < tail.pending.size() &&
                       !std::isalpha(static_cast<unsigned char>(tail.pending[i]))) {
                    ++i;
                }
            } else if (at == 0x1b && i + 1 < tail.pending.size() && tail.pending[i + 1] == ']') {
                i += 2; // a window title: up to BEL, or ESC and its backslash
                while (i < tail.pending.size() && tail.pending[i] != '\a' && tail.pending[i] != 0x1b) {
                    ++i;
                }
                i += i < tail.pending.size() && tail.pending[i] == 0x1b ? 1 : 0;
            } else if (at >= 0x20 && at != 0x7f) {
                text += static_cast<char>(at);
            }
        }
        const size_t first = text.find_first_not_of(' ');
        if (first != std::string::npos) {
            tail.line = text.substr(first, text.find_last_not_of(' ') - first + 1);
        }
        tail.pending.clear();
    }
}

void CloseChannel(ChannelFile& channel) {
    if (channel.file != nullptr) {
        std::fclose(channel.file);
        channel.file = nullptr;
    }
}

} // namespace station
