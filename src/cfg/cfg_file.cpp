// The CFG file's parse: sections, model lines, register lines, the address run and the value rules.
#include "cfg/cfg_file.h"

#include "cfg/value_checks.h"

#include <algorithm>
#include <cctype>

namespace {

const std::string_view registersLine = "[Registers]";
const std::string_view optionsLine = "[Options]";

struct ModelLine {
    const char* text;
    ChipModel model;
};
const ModelLine modelLines[] = {{"Chip=TQ4700", ChipModel::TQ4700},
                                {"Chip=TQ4701", ChipModel::TQ4701},
                                {"Chip=TQ4702", ChipModel::TQ4702},
                                {"Chip=TQ4703", ChipModel::TQ4703}};

// The two edits: drop the first two characters, replace the next three by one blank. A line of fewer
// than four characters cannot be normalised: what the edits leave of it is kept ("0x4" gives "4").
std::string Normalise(const std::string& line) {
    if (line.size() < 4) {
        return line.substr(std::min<size_t>(2, line.size()));
    }
    return line.substr(2, 2) + " " + line.substr(std::min<size_t>(7, line.size()));
}

int HexDigit(char c) {
    const int lower = std::tolower(static_cast<unsigned char>(c));
    if (lower >= '0' && lower <= '9') {
        return lower - '0';
    }
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

bool IsModelLine(const std::string& line, const char* model) {
    return line.compare(0, 11, model) == 0;
}

// The next line of the text from `pos` on, without its line feed and a carriage return just before
// it; false at the end of the text.
bool NextLine(std::string_view text, size_t& pos, std::string& line) {
    if (pos >= text.size()) {
        return false;
    }
    const size_t end = std::min(text.find('\n', pos), text.size());
    line.assign(text.substr(pos, end - pos));
    if (end < text.size() && !line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    pos = end + 1;
    return true;
}

// The addresses of the entries are exactly 0x40 .. 0x40 + cfgPairCount - 1, each once.
bool AddressesRunFrom0x40(const CfgFile& cfg) {
    for (int i = 0; i < cfg.cfgPairCount; ++i) {
        int addressUseCount = 0;
        for (int k = 0; k < cfg.cfgPairCount; ++k) {
            if (cfg.cfgPairs[k].address == 0x40 + i) {
                ++addressUseCount;
            }
        }
        if (addressUseCount != 1) {
            return false;
        }
    }
    return true;
}

} // namespace

bool ParseRegisterLine(const std::string& line, CfgPair& pair) {
    pair = CfgPair{0, 0};
    // Too short to hold an address: read as address 0, which the address check refuses.
    if (line.size() < 4) {
        return true;
    }
    const int high = HexDigit(line[2]);
    const int low = HexDigit(line[3]);
    if (high < 0 || low < 0) {
        return false;
    }
    pair.address = static_cast<uint8_t>(high << 4 | low);
    size_t pos = 7;
    unsigned value = 0;
    for (; pos < line.size() && HexDigit(line[pos]) >= 0; ++pos) {
        value = value << 4 | static_cast<unsigned>(HexDigit(line[pos]));
        if (value > 0xFF) {
            return false;
        }
    }
    if (pos == 7) {
        return false;
    }
    // Blanks after the value change nothing; anything else would be part of a number nobody can see.
    for (; pos < line.size(); ++pos) {
        if (line[pos] != ' ' && line[pos] != '\t') {
            return false;
        }
    }
    pair.value = static_cast<uint8_t>(value);
    return true;
}

CfgParse ParseCfgText(std::string_view text) {
    CfgParse parse;
    CfgFile& cfg = parse.cfg;
    bool inRegisterSection = false;
    std::string line;
    size_t pos = 0;
    for (int lineNumber = 1; NextLine(text, pos, line); ++lineNumber) {
        for (const ModelLine& m : modelLines) {
            if (IsModelLine(line, m.text)) {
                cfg.model = m.model;
                parse.shown.push_back({m.model, {}, {}});
            }
        }
        if (line == optionsLine) {
            inRegisterSection = false;
            parse.optionsSectionMissing = false;
            continue;
        }
        if (inRegisterSection) {
            if (cfg.cfgPairCount >= cfgMaxRegisterLines) {
                CfgParse refused;
                refused.tooManyRegisterLines = true;
                return refused;
            }
            parse.shown.push_back({ChipModel::None, line, Normalise(line)});
            if (!ParseRegisterLine(line, cfg.cfgPairs[cfg.cfgPairCount])) {
                parse.misreadLines.push_back({lineNumber, line});
            }
            ++cfg.cfgPairCount;
        }
        if (line == registersLine) {
            inRegisterSection = true;
            parse.registersSectionMissing = false;
        }
    }
    parse.addressFault = !AddressesRunFrom0x40(cfg);
    if (!Accepted(parse)) {
        return parse;
    }
    // Every consumer takes entry k as the value for address 0x40 + k; the echo and the extraction
    // file keep the file's order.
    std::sort(cfg.cfgPairs, cfg.cfgPairs + cfg.cfgPairCount,
              [](const CfgPair& a, const CfgPair& b) { return a.address < b.address; });
    parse.brokenRules = BrokenRules(cfg);
    return parse;
}

bool Accepted(const CfgParse& parse) {
    return !parse.tooManyRegisterLines && !parse.registersSectionMissing && !parse.optionsSectionMissing &&
           parse.misreadLines.empty() && !parse.addressFault;
}
