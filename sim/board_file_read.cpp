/*
 * Turns board file text into a Board. SplitLines cuts the text into lines, and ParseBoard resets
 * the board and feeds each line to a Parser. The Parser tracks the current section and the keys
 * seen in it, fills chips and faults at once, and only gathers the bridge keys, which may come in
 * any order. Parser::Finish then adds the default chip when there is no [chip] section, refuses
 * duplicate addresses and builds the devices. LoadBoardFile reads the file, or the default text
 * when it does not exist, and ReloadBoardChips takes only the chips of a fresh read.
 */
#include "sim/board_file.h"

#include "common/console.h"
#include "platform/files.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>

namespace sim {

// Only blanks and tabs count, so a line holding nothing else gives an empty string, which callers
// take as a blank line or an empty value.
std::string Trim(const std::string& text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return {};
    }
    size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

namespace {

std::string Lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// "0x1B" in hexadecimal, anything else in decimal; the whole text must be the number.
bool ParseNumber(const std::string& text, uint64_t max, uint64_t& value) {
    // The prefix needs at least one more character, so "0x" alone is read as decimal and refused
    // at the 'x'.
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    std::string digits = hex ? text.substr(2) : text;
    // At most 10 digits keep the value within 64 bits in either base (9999999999 or 0xFFFFFFFFFF),
    // so the loop cannot overflow before the range check.
    if (digits.empty() || digits.size() > 10) {
        return false;
    }
    value = 0;
    for (char c : digits) {
        int digit;
        if (std::isdigit(static_cast<unsigned char>(c))) {
            digit = c - '0';
        } else if (hex && std::isxdigit(static_cast<unsigned char>(c))) {
            digit = std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        } else {
            return false;
        }
        value = value * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
    }
    // Leading zeros pass, so "0x001B" gives 27; a value over max, such as 0x80 against 0x7F for an
    // address, is refused.
    return value <= max;
}

// Commas count as blanks, so "1, 2,3" and "1 2 3" both give three words, and runs of separators
// give no empty words.
std::vector<std::string> Words(const std::string& text) {
    std::string spaced = text;
    std::replace(spaced.begin(), spaced.end(), ',', ' ');
    std::istringstream in(spaced);
    std::vector<std::string> words;
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

bool IsNone(const std::string& value) {
    return value.empty() || Lower(value) == "none";
}

// The list is cleared first, and a single bad word makes the whole value fail, leaving only the
// numbers before it.
bool ParseNumberList(const std::string& value, uint64_t max, std::vector<uint32_t>& list) {
    list.clear();
    if (IsNone(value)) {
        return true;
    }
    for (const std::string& word : Words(value)) {
        uint64_t number;
        if (!ParseNumber(word, max, number)) {
            return false;
        }
        list.push_back(static_cast<uint32_t>(number));
    }
    return true;
}

// 64 bytes in hexadecimal, "0x" optional, separated by blanks or commas.
bool ParseBytes(const std::string& value, std::array<uint8_t, 64>& bytes) {
    std::vector<std::string> words = Words(value);
    if (words.size() != bytes.size()) {
        return false;
    }
    for (size_t i = 0; i < words.size(); ++i) {
        std::string word = words[i];
        // The prefix is removed here and put back below, so "1b", "0x1B" and "0X1b" are all read
        // as hexadecimal 27.
        if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
            word = word.substr(2);
        }
        uint64_t number;
        // More than two digits are refused even when the value would fit, such as "01B"; a count
        // other than 64 words was refused above.
        if (word.size() > 2 || !ParseNumber("0x" + word, 0xFF, number)) {
            return false;
        }
        bytes[i] = static_cast<uint8_t>(number);
    }
    return true;
}

// Holds the state of one pass over the lines: Line is called once per line in order, then Finish
// once.
struct Parser {
    Parser(Board& board_, BoardFileError& error_) : b(board_), error(error_) {}

    Board& b;
    BoardFileError& error;
    std::string section;
    std::set<std::string> keysSeen;
    std::set<std::string> sectionsSeen;
    // The descriptions used when [bridge] has no devices key; the key replaces them, and none
    // leaves no device at all.
    std::vector<std::string> descriptions{"FT4222 A", "FT4222 B"};
    std::vector<std::string> serials; // the first devices' serial numbers, when given
    int serialsLine = -1;
    std::string serial;         // the first device's serial number, when given
    uint64_t location = 0;      // the first device's location id, when given
    // With location 0x3000, the devices get 0x3000, 0x3001 and so on; without it each keeps the
    // location MakeDevice derives.
    bool locationGiven = false; // the devices after it take the next numbers
    uint32_t boardNumber = 0;
    // The D2XX flags every device starts with unless the flags key replaces them.
    uint32_t flags = 2;
    // One per chip: the line of its address key, or of its [chip] heading when there is none, so a
    // duplicate address is reported where it is set.
    std::vector<int> addressLines;

    bool Fail(int line, const std::string& what) {
        error.line = line + 1;
        error.what = what;
        return false;
    }

    bool Section(int line, const std::string& text) {
        size_t close = text.find(']');
        // The closing bracket must end the text; comments were already cut off, so "[chip]  #
        // note" is accepted.
        if (close == std::string::npos || close + 1 != text.size()) {
            return Fail(line, "expected [section]");
        }
        section = Lower(Trim(text.substr(1, close - 1)));
        keysSeen.clear();
        // Each [chip] starts a new chip and place with their defaults, and may repeat; the keys
        // that follow go to this last chip.
        if (section == "chip") {
            b.chips.emplace_back();
            ChipPlace place;
            place.sectionLine = line;
            place.lastLine = line;
            b.places.push_back(place);
            addressLines.push_back(line);
            return true;
        }
        if (section != "bridge" && section != "faults") {
            return Fail(line, "unknown section [" + section + "]");
        }
        // [bridge] and [faults] may each appear once; keysSeen was cleared above so each section
        // checks only its own duplicate keys.
        if (!sectionsSeen.insert(section).second) {
            return Fail(line, "section [" + section + "] given twice");
        }
        return true;
    }

    // Texts separated by commas, each of 1 to `longest` characters, as D2XX's fields hold them. `each`
    // names one in the refusal.
    bool TextList(int line, const std::string& each, const std::string& value, size_t longest,
                  std::vector<std::string>& texts) {
        texts.clear();
        if (IsNone(value)) {
            return true;
        }
        // The added comma lets the loop also take the last text; "A,,B" or a trailing "A," yields
        // an empty text and is refused.
        std::string rest = value + ",";
        for (size_t comma; (comma = rest.find(',')) != std::string::npos; rest.erase(0, comma + 1)) {
            std::string text = Trim(rest.substr(0, comma));
            if (text.empty() || text.size() > longest) {
                return Fail(line, each + " has 1 to " + std::to_string(longest) + " characters");
            }
            texts.push_back(text);
        }
        return true;
    }

    bool Bridge(int line, const std::string& key, const std::string& value) {
        if (key == "devices") {
            return TextList(line, "devices: each description", value, 63, descriptions);
        }
        if (key == "serials") {
            serialsLine = line;
            return TextList(line, "serials: each serial number", value, 15, serials);
        }
        uint64_t number;
        if (key == "serial") {
            // Unlike serials, a single text without commas, and it sets only the first device's
            // serial number.
            if (value.empty() || value.size() > 15 || value.find(',') != std::string::npos) {
                return Fail(line, "serial: expected 1 to 15 characters");
            }
            serial = value;
            return true;
        }
        if (key == "location") {
            // At most 0xFFFFFF00, so location plus index stays within 32 bits for up to 256
            // devices.
            if (!ParseNumber(value, 0xFFFFFF00, number)) {
                return Fail(line, "location: expected a number");
            }
            location = number;
            locationGiven = true;
            return true;
        }
        if (key == "flags") {
            if (!ParseNumber(value, 0xFFFFFFFF, number)) {
                return Fail(line, "flags: expected a number");
            }
            flags = static_cast<uint32_t>(number);
            return true;
        }
        if (key == "realtime") {
            if (!ParseNumber(value, 1, number)) {
                return Fail(line, "realtime: expected 0 or 1");
            }
            b.realtime = number == 1;
            return true;
        }
        return Fail(line, "unknown key '" + key + "' in [bridge]");
    }

    bool ChipKey(int line, const std::string& key, const std::string& value) {
        Chip& chip = b.chips.back();
        ChipPlace& place = b.places.back();
        if (key == "address") {
            uint64_t number;
            // none leaves the chip on the board but not present, which also keeps it out of the
            // duplicate address check.
            if (Lower(value) == "none") {
                chip.present = false;
            } else if (ParseNumber(value, 0x7F, number)) {
                chip.address = static_cast<uint8_t>(number);
            } else {
                return Fail(line, "address: expected a 7-bit address (0x00 to 0x7F) or none");
            }
            // Moves the line an address conflict is reported at from the [chip] heading to this
            // key.
            addressLines.back() = line;
            return true;
        }
        if (key == "eeprom") {
            if (!ParseBytes(value, chip.eeprom)) {
                return Fail(line, "eeprom: expected 64 hex bytes, for 0x40 to 0x7F");
            }
            place.eepromLine = line;
            // What was read is kept so that writing back rewrites this line only when the run
            // changed the bytes.
            place.eepromRead = chip.eeprom;
            return true;
        }
        if (key == "registers") {
            if (!ParseBytes(value, chip.registers)) {
                return Fail(line, "registers: expected 64 hex bytes, for 0x00 to 0x3F");
            }
            place.registersLine = line;
            place.registersRead = chip.registers;
            return true;
        }
        if (key == "corrupt") {
            std::vector<uint32_t> addresses;
            if (!ParseNumberList(value, 0x7F, addresses)) {
                return Fail(line, "corrupt: expected addresses 0x00 to 0x7F, or none");
            }
            chip.corrupt.assign(addresses.begin(), addresses.end());
            return true;
        }
        return Fail(line, "unknown key '" + key + "' in [chip]");
    }

    // In [faults], detail and save take their own forms, and each other key is a call count.
    bool Faults(int line, const std::string& key, const std::string& value) {
        if (key == "detail") {
            if (!ParseNumberList(value, 0xFFFFFFFF, b.faults.detail)) {
                return Fail(line, "detail: expected device indexes, or none");
            }
            return true;
        }
        if (key == "save") {
            const std::string word = Lower(value);
            if (IsNone(value)) {
                b.faults.save = SaveFault::None;
            } else if (word == "partial") {
                b.faults.save = SaveFault::Partial;
            } else if (word == "unrenamed") {
                b.faults.save = SaveFault::Unrenamed;
            } else {
                return Fail(line, "save: expected none, partial or unrenamed");
            }
            return true;
        }
        // One lookup serves all seven count keys; a duplicate key was already refused by Line.
        std::map<std::string, uint32_t*> counts{{"list", &b.faults.list},   {"open", &b.faults.open},
                                                {"init", &b.faults.init},   {"reset", &b.faults.reset},
                                                {"write", &b.faults.write}, {"read", &b.faults.read},
                                                {"call", &b.faults.call}};
        auto count = counts.find(key);
        if (count == counts.end()) {
            return Fail(line, "unknown key '" + key + "' in [faults]");
        }
        uint64_t number;
        if (!ParseNumber(value, 0xFFFFFFFF, number)) {
            return Fail(line, key + ": expected a call count (0: none)");
        }
        *count->second = static_cast<uint32_t>(number);
        return true;
    }

    bool Line(int line, const std::string& raw) {
        // Everything from the first '#' is a comment, so no value can contain '#'.
        std::string text = Trim(raw.substr(0, raw.find('#')));
        if (text.empty()) {
            return true;
        }
        if (text[0] == '[') {
            return Section(line, text);
        }
        size_t equals = text.find('=');
        if (equals == std::string::npos) {
            return Fail(line, "expected key = value");
        }
        std::string key = Lower(Trim(text.substr(0, equals)));
        std::string value = Trim(text.substr(equals + 1));
        if (section.empty()) {
            return Fail(line, "key '" + key + "' outside a section");
        }
        // Keys are lowered first, so "Address" and "address" in one section count as the same key
        // given twice.
        if (!keysSeen.insert(key).second) {
            return Fail(line, "'" + key + "' given twice in [" + section + "]");
        }
        if (section == "bridge") {
            return Bridge(line, key, value);
        }
        if (section == "faults") {
            return Faults(line, key, value);
        }
        // Updated before ChipKey, so writing back knows the section's last key line to insert new
        // keys after.
        b.places.back().lastLine = line;
        return ChipKey(line, key, value);
    }

    // When there is no [chip] section, one default chip is added whose place has no lines (-1), so
    // writing back puts any changed state in a new [chip] section.
    bool Finish() {
        if (b.chips.empty()) {
            b.chips.emplace_back();
            ChipPlace place;
            place.eepromRead = defaultEepromImage;
            b.places.push_back(place);
            addressLines.push_back(-1);
        }
        // Compares each present chip with the ones before it; the error points at the later chip's
        // address line.
        for (size_t i = 0; i < b.chips.size(); ++i) {
            for (size_t j = 0; j < i; ++j) {
                if (b.chips[i].present && b.chips[j].present && b.chips[i].address == b.chips[j].address) {
                    char what[64];
                    std::snprintf(what, sizeof what, "a second chip at address 0x%02X", b.chips[i].address);
                    return Fail(addressLines[i], what);
                }
            }
        }
        // Checked here because devices and serials may come in either order within [bridge].
        if (serials.size() > descriptions.size()) {
            return Fail(serialsLine, "serials: more than there are devices");
        }
        for (size_t i = 0; i < descriptions.size(); ++i) {
            b.devices.push_back(MakeDevice(descriptions[i], boardNumber, static_cast<uint32_t>(i), flags));
            // serials is applied after serial, so the first entry of serials wins over serial for
            // the first device.
            if (i == 0 && !serial.empty()) {
                b.devices.back().serialNumber = serial;
            }
            if (i < serials.size()) {
                b.devices.back().serialNumber = serials[i];
            }
            if (locationGiven) {
                b.devices.back().locId = static_cast<uint32_t>(location + i);
            }
        }
        return true;
    }
};

} // namespace

// Splits at '\n' and drops one '\r' before it, so both line ends read alike; a final newline adds
// no empty last line, and empty text gives no lines.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    // Editors on Windows may start the file with a UTF-8 byte order mark.
    size_t start = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

bool ParseBoard(const std::vector<std::string>& lines, Board& b, BoardFileError& error,
                uint32_t boardNumber) {
    // Resets the whole board, its lock, file and call counts included, and keeps the raw lines for
    // writing back.
    b = Board{};
    b.lines = lines;
    Parser parser(b, error);
    parser.boardNumber = boardNumber;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!parser.Line(static_cast<int>(i), lines[i])) {
            return false;
        }
    }
    if (!parser.Finish()) {
        return false;
    }
    // Started only after parsing, since the realtime key may come anywhere in [bridge].
    b.clock.Start(b.realtime);
    return true;
}

namespace {

// The whole board file into text. Its size is checked before anything is read, and the reading stops
// past the limit (a file that grows meanwhile), so no file costs more memory than that. 0: refused,
// the reason printed.
int ReadBoardText(const std::filesystem::path& path, std::string& text) {
    // Never waits on a FIFO: only a regular file is read.
    FILE* file = platform::OpenRegularFile(path);
    // The size reported for the open file is checked before any read; a file that cannot be opened
    // or measured gets the same message.
    uint64_t size = 0;
    if (file == nullptr || !platform::OpenFileSize(file, size)) {
        if (file != nullptr) {
            std::fclose(file);
        }
        console::RedErr("Board file %s cannot be read\n", console::PrintablePath(path).c_str());
        return 0;
    }
    char buffer[4096];
    size_t got = 0;
    // A file reported at 2 MiB is refused without a read; one that grows meanwhile is refused once
    // the text passes 1 MiB, at most one 4096-byte block over.
    while (size <= boardMaxFileBytes && (got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        text.append(buffer, got);
        size = std::max<uint64_t>(size, text.size());
    }
    // Taken before closing, since the stream's error flag is gone with it.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (size > boardMaxFileBytes) {
        console::RedErr("Board file %s: %llu bytes, more than the 1 MiB (%llu bytes) a board file may hold\n",
                        console::PrintablePath(path).c_str(), static_cast<unsigned long long>(size),
                        boardMaxFileBytes);
        return 0;
    }
    if (failed) {
        console::RedErr("Board file %s cannot be read\n", console::PrintablePath(path).c_str());
        return 0;
    }
    return 1;
}

} // namespace

int LoadBoardFile(const std::filesystem::path& path, Board& b, uint32_t boardNumber) {
    std::error_code failure;
    auto status = std::filesystem::status(path, failure);
    std::string text;
    // Only a missing file falls back to the default text; any other status, even a failed status
    // query, goes on to the read, which reports it.
    if (status.type() == std::filesystem::file_type::not_found) {
        text = DefaultBoardText();
    } else if (ReadBoardText(path, text) == 0) {
        return 0;
    }
    BoardFileError error;
    if (!ParseBoard(SplitLines(text), b, error, boardNumber)) {
        // The reason may quote the file's own text.
        console::RedErr("Board file %s, line %d: %s\n", console::PrintablePath(path).c_str(), error.line,
                        console::Printable(error.what).c_str());
        return 0;
    }
    // Set even for the default board, so that saving at the end of the run creates the file from
    // it.
    b.file = path;
    return 1;
}

int ReloadBoardChips(Board& b) {
    // A board with no file has nothing to reload and counts as read.
    if (b.file.empty()) {
        return 1;
    }
    // Parsed into a separate board so a refusal leaves b untouched; boardNumber 0 does not matter,
    // since its devices are dropped.
    Board now;
    if (LoadBoardFile(b.file, now) == 0) {
        return 0;
    }
    b.chips = std::move(now.chips);
    b.places = std::move(now.places);
    b.lines = std::move(now.lines);
    return 1;
}

} // namespace sim
