#include "station/tool_output.h"

#include <algorithm>
#include <cstdlib>

namespace station {

namespace {

constexpr int fullWriteLines = 53;
// Initialized, Ready, the chip found, the job's last line.
constexpr int jobSteps = 4;

std::string_view Trimmed(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

bool StartsWith(std::string_view text, std::string_view start) {
    return text.substr(0, start.size()) == start;
}

// The word after `marker` in the line, up to a blank.
std::string WordAfter(std::string_view line, std::string_view marker) {
    const size_t at = line.find(marker);
    if (at == std::string_view::npos) {
        return {};
    }
    std::string_view rest = line.substr(at + marker.size());
    return std::string(rest.substr(0, rest.find(' ')));
}

std::vector<std::string_view> Lines(std::string_view output) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string_view::npos) {
            end = output.size();
        }
        lines.push_back(output.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The line with the colour sequences taken out; `red` follows them, and whether any text was red is
// returned in `wasRed`.
std::string Uncoloured(std::string_view line, bool& red, bool& wasRed) {
    std::string text;
    wasRed = false;
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == '\033' && i + 1 < line.size() && line[i + 1] == '[') {
            size_t end = i + 2;
            while (end < line.size() && ((line[end] >= '0' && line[end] <= '9') || line[end] == ';')) {
                ++end;
            }
            const std::string_view code = line.substr(i + 2, end - i - 2);
            red = code == "91";
            i = end < line.size() ? end + 1 : end;
            continue;
        }
        if (red && line[i] != ' ' && line[i] != '\r' && line[i] != '\t') {
            wasRed = true;
        }
        text += line[i];
        ++i;
    }
    return text;
}

void TakeLine(RunOutput& run, std::string_view raw) {
    bool wasRed = false;
    const std::string uncoloured = Uncoloured(raw, run.red, wasRed);
    const std::string_view line = Trimmed(uncoloured);
    if (line.empty()) {
        return;
    }
    if (StartsWith(line, "WRITE:")) {
        ++run.writes;
    } else if (StartsWith(line, "KORV47xx Configuration Tool State:") ||
               line.find("operation completed") != std::string_view::npos ||
               line.find("operation OK") != std::string_view::npos) {
        ++run.steps;
    }
    if (line.find("device found at") != std::string_view::npos) {
        run.model = WordAfter(line, "State: ");
    }
    if (StartsWith(line, "Software CRC value is")) {
        run.fileCrc = WordAfter(line, "is ");
    } else if (StartsWith(line, "Hardware CRC value is")) {
        run.chipCrc = WordAfter(line, "is ");
    } else if (StartsWith(line, "CRC value is")) {
        // A run that passed: the chip's CRC is the file's.
        run.chipCrc = WordAfter(line, "is ");
        run.fileCrc = run.chipCrc;
    }
    // The chip search reports each address that does not answer in red; only a line after it says why
    // a run failed.
    if (wasRed && line != "KORV47xx Configuration Tool write error") {
        run.lastRed = std::string(line);
    }
    if (!StartsWith(line, "CFG ADDRESS") && !StartsWith(line, "Close KORV47xx")) {
        run.lastLine = std::string(line);
    }
}

} // namespace

std::vector<BridgeListing> ParseBridgeList(std::string_view output) {
    std::vector<BridgeListing> bridges;
    for (std::string_view raw : Lines(output)) {
        const std::string_view line = Trimmed(raw);
        constexpr std::string_view serialMark = ": serial ";
        constexpr std::string_view locationMark = ", location ";
        const size_t serialAt = line.find(serialMark);
        const size_t locationAt = line.rfind(locationMark);
        if (!StartsWith(line, "Bridge ") || serialAt == std::string_view::npos ||
            locationAt == std::string_view::npos || locationAt < serialAt) {
            continue;
        }
        BridgeListing bridge;
        bridge.serial =
            std::string(line.substr(serialAt + serialMark.size(), locationAt - serialAt - serialMark.size()));
        // After the location: the description (which may hold commas), open or closed, the USB speed.
        std::string_view rest = line.substr(locationAt + locationMark.size());
        const size_t locationEnd = rest.find(", ");
        const size_t speedAt = rest.rfind(", ");
        const size_t stateAt = speedAt == std::string_view::npos ? speedAt : rest.rfind(", ", speedAt - 1);
        if (locationEnd == std::string_view::npos || stateAt == std::string_view::npos ||
            stateAt < locationEnd) {
            continue;
        }
        bridge.location = std::string(rest.substr(0, locationEnd));
        bridge.locationValue = std::strtoull(bridge.location.c_str(), nullptr, 0);
        if (locationEnd < stateAt) {
            bridge.description = std::string(rest.substr(locationEnd + 2, stateAt - locationEnd - 2));
        }
        bridge.open = rest.substr(stateAt + 2, speedAt - stateAt - 2) == "open";
        bridges.push_back(bridge);
    }
    return bridges;
}

GoldenCheck ParseSoftwareCrc(std::string_view output) {
    GoldenCheck check;
    bool inException = false;
    for (std::string_view raw : Lines(output)) {
        bool red = false;
        bool wasRed = false;
        const std::string uncoloured = Uncoloured(raw, red, wasRed);
        const std::string_view line = Trimmed(uncoloured);
        if (StartsWith(line, "ERROR") || StartsWith(line, "WARNING") || StartsWith(line, "FATAL")) {
            check.exceptions.emplace_back(line);
            inException = true;
        } else if (inException && !line.empty() && (uncoloured[0] == ' ' || uncoloured[0] == '\t')) {
            check.exceptions.back() += " ";
            check.exceptions.back() += line;
        } else {
            inException = false;
        }
        if (StartsWith(line, "CFG File for ") && line.find(" detected") != std::string_view::npos) {
            check.model = WordAfter(line, "CFG File for ");
        } else if (StartsWith(line, "Software CRC value is")) {
            check.crc = WordAfter(line, "is ");
        }
    }
    return check;
}

void TakeOutput(RunOutput& run, std::string_view piece) {
    run.pending.append(piece);
    size_t start = 0;
    for (size_t end = run.pending.find('\n'); end != std::string::npos; end = run.pending.find('\n', start)) {
        TakeLine(run, std::string_view(run.pending).substr(start, end - start));
        start = end + 1;
    }
    run.pending.erase(0, start);
}

void FinishOutput(RunOutput& run) {
    if (!run.pending.empty()) {
        TakeLine(run, run.pending);
        run.pending.clear();
    }
}

int ProgressPercent(const RunOutput& run, bool writesEeprom) {
    const int done = writesEeprom ? run.writes : run.steps;
    const int whole = writesEeprom ? fullWriteLines : jobSteps;
    return std::min(100, done * 100 / whole);
}

} // namespace station
