// The CFG file reader: pair table, model, extraction file and address check.
#include "cfg/cfg_file.h"

#include "cfg/value_checks.h"
#include "common/console.h"
#include "platform/platform.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace {

const std::string registersLine = "[Registers]";
const std::string optionsLine = "[Options]";

struct ModelLine {
    const char* text;
    ChipModel model;
};
const ModelLine modelLines[] = {{"Chip=TQ4700", ChipModel::TQ4700},
                                {"Chip=TQ4701", ChipModel::TQ4701},
                                {"Chip=TQ4702", ChipModel::TQ4702},
                                {"Chip=TQ4703", ChipModel::TQ4703}};

// Where the reader is in the file, and what it has seen.
struct ReaderState {
    bool inRegisterSection = false;
    bool registersSectionMissing = true;
    bool optionsSectionMissing = true;
    // Register lines whose address or value is not one whole hexadecimal byte: number, text.
    std::vector<std::pair<int, std::string>> misreadLines;
};

// How reading one line ended.
enum class LineRead { Line, End, TooLong };

// One line without its line feed and a carriage return just before it, any byte (NUL too) kept. A
// line longer than cfgMaxLineLength gives TooLong as soon as it is seen, so a huge line costs no
// memory. End at the end of the file with nothing read, or on a read error.
LineRead ReadLine(FILE* file, std::string& line) {
    line.clear();
    bool any = false;
    int c;
    while ((c = std::getc(file)) != EOF) {
        any = true;
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            return line.size() > cfgMaxLineLength ? LineRead::TooLong : LineRead::Line;
        }
        // One character past the limit still fits: the carriage return before a line feed.
        if (line.size() > cfgMaxLineLength) {
            return LineRead::TooLong;
        }
        line.push_back(static_cast<char>(c));
    }
    if (!any || std::ferror(file) != 0) {
        return LineRead::End;
    }
    return line.size() > cfgMaxLineLength ? LineRead::TooLong : LineRead::Line;
}

// What a first pass over the file finds, without any effect.
struct FileScan {
    long long registerLines = 0;
    int longLine = 0; // the first line over the length limit, where the scan stopped; 0: none
    bool readError = false;
};

// The register lines by the reader's section rules, and the first line that is too long.
FileScan ScanFile(FILE* file) {
    FileScan scan;
    std::string line;
    bool inSection = false;
    int lineNumber = 0;
    for (LineRead read; (read = ReadLine(file, line)) != LineRead::End;) {
        ++lineNumber;
        if (read == LineRead::TooLong) {
            scan.longLine = lineNumber;
            return scan;
        }
        if (line == optionsLine) {
            inSection = false;
            continue;
        }
        if (inSection) {
            ++scan.registerLines;
        }
        if (line == registersLine) {
            inSection = true;
        }
    }
    scan.readError = std::ferror(file) != 0;
    return scan;
}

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

void WriteText(FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
}

bool IsModelLine(const std::string& line, const char* model) {
    return line.compare(0, 11, model) == 0;
}

void RefuseLongLine(const char* name, int lineNumber) {
    console::RedErr("Can't use input file %s: line %d holds more than %d characters\n", name, lineNumber,
                    cfgMaxLineLength);
}

void RefuseTooManyLines(const char* name) {
    console::RedErr("Can't use input file %s: more than %d register lines in its [Registers] section "
                    "(the EEPROM holds %d bytes, 0x40 to 0x7F)\n",
                    name, cfgMaxRegisterLines, cfgMaxRegisterLines);
}

// The lines of the file, with their echo, model, table entries and extraction lines. 0 when the file
// cannot be read to its end or holds more register lines than the EEPROM has bytes.
int ExtractLines(FILE* file, const char* name, FILE* extractionFile, ReaderState& reader, CfgFile& cfg) {
    std::string line;
    int lineNumber = 0;
    for (LineRead read; (read = ReadLine(file, line)) != LineRead::End;) {
        ++lineNumber;
        // Scanned beforehand, like the count below; checked again for a file changed meanwhile.
        if (read == LineRead::TooLong) {
            RefuseLongLine(name, lineNumber);
            return 0;
        }
        for (const ModelLine& m : modelLines) {
            if (IsModelLine(line, m.text)) {
                cfg.model = m.model;
                std::printf("CFG File for %s detected \n", m.text + 5);
            }
        }
        if (line == optionsLine) {
            reader.inRegisterSection = false;
            reader.optionsSectionMissing = false;
            continue;
        }
        if (reader.inRegisterSection) {
            // Counted beforehand; checked again so that a file changed meanwhile cannot overrun.
            if (cfg.cfgPairCount >= cfgMaxRegisterLines) {
                RefuseTooManyLines(name);
                return 0;
            }
            std::printf("CFG ADDRESS ");
            WriteText(stdout, console::Printable(line));
            std::printf("\n");
            const std::string text = Normalise(line);
            if (!ParseRegisterLine(line, cfg.cfgPairs[cfg.cfgPairCount])) {
                reader.misreadLines.push_back({lineNumber, line});
            }
            WriteText(extractionFile, text);
            std::fputc('\n', extractionFile);
            std::fflush(extractionFile);
            ++cfg.cfgPairCount;
        }
        if (line == registersLine) {
            reader.inRegisterSection = true;
            reader.registersSectionMissing = false;
        }
    }
    if (std::ferror(file) != 0) {
        console::RedErr("Can't read input file %s\n", name);
        return 0;
    }
    return 1;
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

// The sections are there, every register line was read as one and the addresses run from 0x40: the
// file may be used. Otherwise the reasons are printed.
bool AcceptExtraction(const ReaderState& reader, const CfgFile& cfg, const char* name,
                      const std::string& extractionPath) {
    if (reader.registersSectionMissing) {
        console::RedErr("Can't find [Registers] section in %s\n", extractionPath.c_str());
        return false;
    }
    if (reader.optionsSectionMissing) {
        console::RedErr("Can't find [Options] section in %s\n", extractionPath.c_str());
        return false;
    }
    // A value nobody typed must never reach the chip.
    for (const auto& [number, text] : reader.misreadLines) {
        console::SetColour(platform::colourError);
        std::fprintf(stderr, "Can't use input file %s: line %d, \"", name, number);
        WriteText(stderr, console::Printable(text));
        std::fputs("\", is not a register line such as 0x40=0x0A (two hexadecimal digits of address, "
                   "a hexadecimal value up to 0xFF)\n",
                   stderr);
        console::Normal();
    }
    if (!reader.misreadLines.empty() || !AddressesRunFrom0x40(cfg)) {
        console::RedErr("Problem detected in CFG [Registers] file. Check it again please  %s\n",
                        extractionPath.c_str());
        return false;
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

const char* CfgModelName(ChipModel model) {
    for (const ModelLine& m : modelLines) {
        if (m.model == model) {
            return m.text + 5;
        }
    }
    return "";
}

CfgLoad ReadCfgFile(const char* cfgFileName, CfgFile& cfg, OnBrokenRules onBrokenRules) {
    cfg = CfgFile{};
    cfg.cfgFileName = cfgFileName;
    // The name as the messages show it.
    const std::string shownName = console::Printable(cfgFileName);
    const char* name = shownName.c_str();

    // Only a regular file: a directory opens on Linux and then fails to read, a FIFO would block.
    // Binary: the line ends are handled here alike on every OS, and a Ctrl-Z ends nothing.
    const std::filesystem::path cfgPath = platform::NarrowPath(cfgFileName);
    FILE* file = platform::OpenRegularFile(cfgPath);
    if (file == nullptr) {
        console::RedErr("Can't open input file %s\n", name);
        return CfgLoad::Refused;
    }
    // The system's record, before anything is read: a sparse file of gigabytes is refused at once.
    uint64_t size = 0;
    if (!platform::OpenFileSize(file, size)) {
        std::fclose(file);
        console::RedErr("Can't read input file %s\n", name);
        return CfgLoad::Refused;
    }
    if (size > cfgMaxFileBytes) {
        std::fclose(file);
        console::RedErr("Can't use input file %s: %llu bytes, more than the 1 MiB (%llu bytes) a CFG file "
                        "may hold\n",
                        name, static_cast<unsigned long long>(size), cfgMaxFileBytes);
        return CfgLoad::Refused;
    }

    const std::string extractionPath = platform::PathBeside(cfgFileName, cfgExtractionFileName);
    const std::string shownExtractionPath = console::Printable(extractionPath);
    std::error_code error;
    if (std::filesystem::equivalent(cfgPath, platform::NarrowPath(extractionPath.c_str()), error)) {
        std::fclose(file);
        console::RedErr("Can't use input file %s: it is the output file %s itself, which would be emptied\n",
                        name, cfgExtractionFileName);
        return CfgLoad::Refused;
    }

    // Nothing is written anywhere for a file with a line too long or more lines than the table holds.
    const FileScan scan = ScanFile(file);
    if (scan.readError) {
        std::fclose(file);
        console::RedErr("Can't read input file %s\n", name);
        return CfgLoad::Refused;
    }
    if (scan.longLine != 0) {
        std::fclose(file);
        RefuseLongLine(name, scan.longLine);
        return CfgLoad::Refused;
    }
    if (scan.registerLines > cfgMaxRegisterLines) {
        std::fclose(file);
        RefuseTooManyLines(name);
        return CfgLoad::Refused;
    }
    std::rewind(file);

    // Never a FIFO or a device: the run would wait for a reader, or its lines would go nowhere. A link
    // is replaced, never written through.
    const std::filesystem::path extractionTarget = platform::NarrowPath(extractionPath.c_str());
    const auto targetType = std::filesystem::symlink_status(extractionTarget, error).type();
    // The lines go to a new file beside it, which takes the name only once the file is accepted: a
    // refused file leaves the record of the last accepted run as it was.
    std::filesystem::path temporary;
    FILE* extractionFile = targetType == std::filesystem::file_type::not_found ||
                                   targetType == std::filesystem::file_type::regular ||
                                   targetType == std::filesystem::file_type::symlink
                               ? platform::CreateTemporaryBeside(extractionTarget, temporary)
                               : nullptr;
    if (extractionFile == nullptr) {
        std::fclose(file);
        console::RedErr("Can't open output file %s\n", cfgExtractionFileName);
        return CfgLoad::Refused;
    }

    std::printf("%s - [Registers] CFG file section extraction: \n", name);
    ReaderState reader;
    const int extracted = ExtractLines(file, name, extractionFile, reader, cfg);
    std::fclose(file);
    bool accepted = extracted != 0 && AcceptExtraction(reader, cfg, name, shownExtractionPath);
    // Every line was flushed as it was written: nothing is lost by closing it before the questions.
    if (!accepted) {
        std::fclose(extractionFile);
    } else if (!platform::CloseDurably(extractionFile) ||
               !platform::MoveReplacing(temporary, extractionTarget)) {
        console::RedErr("Can't write output file %s\n", shownExtractionPath.c_str());
        accepted = false;
    }
    if (!accepted) {
        std::filesystem::remove(temporary, error);
        return CfgLoad::Refused;
    }
    // Every consumer takes entry k as the value for address 0x40 + k; the echo and the extraction
    // file keep the file's order.
    std::sort(cfg.cfgPairs, cfg.cfgPairs + cfg.cfgPairCount,
              [](const CfgPair& a, const CfgPair& b) { return a.address < b.address; });

    std::fputs(" \n", stderr);
    std::fputs("[Registers] CFG file section extraction completed \n", stderr);
    if (onBrokenRules == OnBrokenRules::Report) {
        ReportCfgValues(cfg);
        return CfgLoad::Loaded;
    }
    return CheckCfgValues(cfg) != 0 ? CfgLoad::Loaded : CfgLoad::Cancelled;
}

int LoadCfgFile(const char* cfgFileName, CfgFile& cfg) {
    return ReadCfgFile(cfgFileName, cfg, OnBrokenRules::Ask) == CfgLoad::Loaded ? 1 : 0;
}
