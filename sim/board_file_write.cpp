/*
 * Turns a Board back into board file text and saves it. BoardLinesAfterRun copies the lines as
 * read and rewrites only chip state lines whose bytes changed, adding keys a chip had no line for.
 * SaveBoardFile writes those lines to a temporary file and renames it over the board file, or ends
 * the process part-way when a save fault is set. KeepBoardState saves a settled copy quietly after
 * each EEPROM change.
 */
#include "sim/board_file.h"

#include "common/console.h"
#include "platform/saving.h"

#include <cstdio>
#include <cstdlib>
#include <map>

namespace sim {

namespace {

// The register bytes a missing registers key stands for: all zero.
constexpr std::array<uint8_t, 64> resetRegisters{};

// The status of a run that a save fault ends at once, like a killed process.
constexpr int saveFaultStatus = 9;

// Two uppercase digits per byte with single blanks between, so 64 bytes give 191 characters, such
// as "1B 00 ...".
std::string HexBytes(const std::array<uint8_t, 64>& bytes) {
    std::string text;
    char digits[4];
    for (uint8_t value : bytes) {
        std::snprintf(digits, sizeof digits, "%02X", value);
        if (!text.empty()) {
            text += ' ';
        }
        text += digits;
    }
    return text;
}

} // namespace

std::string DefaultBoardText() {
    std::string text =
        "# Simulated programming board of korv47xx-sim. The keys are described in the user guide,\n"
        "# section 4, The simulated board.\n"
        "[bridge]\n"
        "devices = FT4222 A, FT4222 B    # FTDI device descriptions in index order; none: no device\n"
        "flags = 2                       # D2XX flags of each device (bit 1: high-speed USB)\n"
        "realtime = 0                    # 1: the tool's pauses really wait\n"
        "\n"
        "[chip]                          # one section per chip on the I2C bus\n"
        "address = 0x1B                  # 7-bit slave address; none: the chip does not answer\n"
        "corrupt = none                  # addresses that store the written value with bit 0 inverted\n"
        "eeprom = " +
        HexBytes(defaultEepromImage) +
        "\n"
        "registers = " +
        HexBytes(resetRegisters) +
        "\n"
        "\n"
        "[faults]                        # n: the n-th call of that kind in a run fails; 0: none\n"
        "list = 0\n"
        "detail = none                   # device indexes whose detail query fails\n"
        "open = 0\n"
        "init = 0\n"
        "reset = 0\n"
        "write = 0\n"
        "read = 0\n";
    return text;
}

std::vector<std::string> BoardLinesAfterRun(const Board& b) {
    std::vector<std::string> lines = b.lines;
    std::map<int, std::vector<std::string>> added; // after line n
    std::vector<std::string> tail;
    for (size_t i = 0; i < b.chips.size(); ++i) {
        const Chip& chip = b.chips[i];
        const ChipPlace& place = b.places[i];
        std::vector<std::string> newKeys;
        auto bringUpToDate = [&](const char* key, const std::array<uint8_t, 64>& now, int line,
                                 const std::array<uint8_t, 64>& read, const std::array<uint8_t, 64>& absent) {
            // A key read from the file is rewritten in place only when its bytes differ from what
            // was read, so an untouched key keeps its original spelling.
            if (line >= 0) {
                if (now != read) {
                    std::string& text = lines[static_cast<size_t>(line)];
                    size_t comment = text.find('#');
                    // A trailing comment is kept after two blanks: "eeprom = 00 ... # note"
                    // becomes "eeprom = <new bytes>  # note".
                    std::string kept = comment == std::string::npos ? "" : "  " + text.substr(comment);
                    text = text.substr(0, text.find('=') + 1) + " " + HexBytes(now) + kept;
                }
            } else if (now != absent) {
                newKeys.push_back(std::string(key) + " = " + HexBytes(now));
            }
        };
        bringUpToDate("eeprom", chip.eeprom, place.eepromLine, place.eepromRead, defaultEepromImage);
        bringUpToDate("registers", chip.registers, place.registersLine, place.registersRead, resetRegisters);
        if (newKeys.empty()) {
            continue;
        }
        // A chip with its own section gets new keys after its last key line; the default chip has
        // none, so a [chip] section is appended, after a blank line unless the file already ends
        // with one.
        if (place.sectionLine >= 0) {
            auto& after = added[place.lastLine];
            after.insert(after.end(), newKeys.begin(), newKeys.end());
        } else {
            if (!lines.empty() && !Trim(lines.back()).empty()) {
                tail.push_back("");
            }
            tail.push_back("[chip]");
            tail.insert(tail.end(), newKeys.begin(), newKeys.end());
        }
    }
    std::vector<std::string> result;
    // Inserted in one pass after all chips, so the keys of added still index the lines as read.
    for (size_t i = 0; i < lines.size(); ++i) {
        result.push_back(lines[i]);
        auto after = added.find(static_cast<int>(i));
        if (after != added.end()) {
            result.insert(result.end(), after->second.begin(), after->second.end());
        }
    }
    result.insert(result.end(), tail.begin(), tail.end());
    return result;
}

int SaveBoardFile(const std::filesystem::path& path, const Board& b, bool quiet) {
    // Text mode: the platform's own line ends. A new file of an unpredictable name: nothing planted
    // beside the board file is written through.
    std::filesystem::path temporary;
    FILE* out = platform::CreateTemporaryBeside(path, temporary);
    bool written = out != nullptr;
    if (written) {
        const std::vector<std::string> lines = BoardLinesAfterRun(b);
        for (size_t i = 0; i < lines.size(); ++i) {
            if (b.faults.save == SaveFault::Partial && i == lines.size() / 2) {
                std::fflush(out);
                std::_Exit(saveFaultStatus);
            }
            written = written && std::fprintf(out, "%s\n", lines[i].c_str()) >= 0;
        }
        written = std::fclose(out) == 0 && written;
    }
    // The Unrenamed fault exits with the complete temporary file left beside the board file.
    if (written && b.faults.save == SaveFault::Unrenamed) {
        std::_Exit(saveFaultStatus);
    }
    if (!written) {
        if (!quiet) {
            std::fprintf(stderr, "Board file %s cannot be written\n",
                         console::PrintablePath(temporary.empty() ? path : temporary).c_str());
        }
        std::error_code ignored;
        // temporary is empty when no file was created, so the message then names the board file
        // and nothing is removed.
        if (!temporary.empty()) {
            std::filesystem::remove(temporary, ignored);
        }
        return 0;
    }
    if (!platform::MoveReplacing(temporary, path)) {
        if (!quiet) {
            std::fprintf(stderr, "Board file %s cannot be replaced\n", console::PrintablePath(path).c_str());
        }
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return 0;
    }
    return 1;
}

void KeepBoardState(const Board& b) {
    if (b.file.empty()) {
        return;
    }
    // The copy is settled and saved, so the running board's chips are not advanced.
    Board settled = b;
    SettleBoard(settled);
    // A failure shows at the end of the run, when the board is saved once more and reports it.
    SaveBoardFile(b.file, settled, true);
}

} // namespace sim
