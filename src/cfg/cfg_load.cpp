// Loading a CFG file: the reading within its limits, the echo, the extraction file and the messages.
#include "cfg/cfg_load.h"

#include "cfg/value_checks.h"
#include "common/console.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/saving.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

void RefuseSize(const char* name, unsigned long long size) {
    console::RedErr(
        "Can't use input file %s: %llu bytes, more than the 1 MiB (%llu bytes) a CFG file may hold\n", name,
        size, cfgMaxFileBytes);
}

enum class TextRead { Whole, TooLarge, Failed };

// The rest of the file into `text`, stopping past cfgMaxFileBytes (a file that grew since its size was
// taken): no file costs more memory than that.
TextRead ReadBounded(FILE* file, std::string& text) {
    for (int c; (c = std::getc(file)) != EOF;) {
        if (text.size() >= cfgMaxFileBytes) {
            return TextRead::TooLarge;
        }
        text.push_back(static_cast<char>(c));
    }
    return std::ferror(file) != 0 ? TextRead::Failed : TextRead::Whole;
}

// The CFG file's text. 0 when it is refused (the reason printed): it cannot be opened or read, it is
// over the size limit, or it is its own extraction file.
int ReadCfgText(const char* cfgFileName, const char* name, std::string& text) {
    // Only a regular file: a directory opens on Linux and then fails to read, a FIFO would block.
    // Binary: the line ends are handled here alike on every OS, and a Ctrl-Z ends nothing.
    const std::filesystem::path cfgPath = platform::NarrowPath(cfgFileName);
    FILE* file = platform::OpenRegularFile(cfgPath);
    if (file == nullptr) {
        console::RedErr("Can't open input file %s\n", name);
        return 0;
    }
    // The system's record, before anything is read: a sparse file of gigabytes is refused at once.
    uint64_t size = 0;
    if (!platform::OpenFileSize(file, size)) {
        std::fclose(file);
        console::RedErr("Can't read input file %s\n", name);
        return 0;
    }
    if (size > cfgMaxFileBytes) {
        std::fclose(file);
        RefuseSize(name, size);
        return 0;
    }
    const std::string extractionPath = platform::PathBeside(cfgFileName, cfgExtractionFileName);
    std::error_code error;
    if (std::filesystem::equivalent(cfgPath, platform::NarrowPath(extractionPath.c_str()), error)) {
        std::fclose(file);
        console::RedErr("Can't use input file %s: it is the output file %s itself, which would be emptied\n",
                        name, cfgExtractionFileName);
        return 0;
    }
    const TextRead read = ReadBounded(file, text);
    std::fclose(file);
    switch (read) {
    case TextRead::Whole:
        return 1;
    case TextRead::TooLarge:
        RefuseSize(name, text.size() + 1);
        return 0;
    case TextRead::Failed:
        break;
    }
    console::RedErr("Can't read input file %s\n", name);
    return 0;
}

// The extraction file while it is written: a new temporary file that takes the target's name only once
// the CFG file is accepted, so that a refused file leaves the record of the last accepted run as it was.
struct Extraction {
    FILE* file = nullptr;
    std::filesystem::path target;
    std::filesystem::path temporary;
    std::string shownPath; // the target as the messages name it
};

// Never beside a FIFO or a device at the target: the run would wait for a reader, or its lines would go
// nowhere. A link there is replaced, never written through.
FILE* CreateExtraction(const std::filesystem::path& target, std::filesystem::path& temporary,
                       platform::FileError& error) {
    std::error_code ignored;
    const auto type = std::filesystem::symlink_status(target, ignored).type();
    if (type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::regular &&
        type != std::filesystem::file_type::symlink) {
        error = {"not a regular file", false};
        return nullptr;
    }
    return platform::CreateTemporaryBeside(target, temporary, error);
}

// The extraction file beside the CFG file or, where its folder takes no new file from this user (a
// read-only share, an installed example), in the per-user data folder. 0 when neither can be had.
int CreateExtractionFile(const char* cfgFileName, Extraction& extraction) {
    const std::string besidePath = platform::PathBeside(cfgFileName, cfgExtractionFileName);
    extraction.target = platform::NarrowPath(besidePath.c_str());
    extraction.shownPath = console::Printable(besidePath);
    platform::FileError beside;
    extraction.file = CreateExtraction(extraction.target, extraction.temporary, beside);
    if (extraction.file != nullptr) {
        return 1;
    }
    if (!beside.folderDenied) {
        console::RedErr("Can't open output file %s\n", cfgExtractionFileName);
        return 0;
    }
    std::error_code ignored;
    const std::filesystem::path cfgFolder =
        std::filesystem::absolute(extraction.target, ignored).parent_path();
    const std::filesystem::path dataFolder = platform::UserDataFolder();
    platform::FileError data{"there is none", false};
    std::string shownDataFolder;
    if (!dataFolder.empty()) {
        shownDataFolder.append(" ").append(console::PrintablePath(dataFolder));
        extraction.target = dataFolder / cfgExtractionFileName;
        extraction.file = CreateExtraction(extraction.target, extraction.temporary, data);
    }
    if (extraction.file == nullptr) {
        console::RedErr("Can't open output file %s\n", cfgExtractionFileName);
        console::RedErr("Can't create %s in %s: %s, nor in the per-user data folder%s: %s\n",
                        cfgExtractionFileName, console::PrintablePath(cfgFolder).c_str(),
                        console::Printable(beside.reason).c_str(), shownDataFolder.c_str(),
                        console::Printable(data.reason).c_str());
        return 0;
    }
    extraction.shownPath = console::PrintablePath(extraction.target);
    std::fprintf(stderr, "%s goes to %s (%s cannot be written: %s)\n", cfgExtractionFileName,
                 console::PrintablePath(dataFolder).c_str(), console::PrintablePath(cfgFolder).c_str(),
                 console::Printable(beside.reason).c_str());
    return 1;
}

void WriteText(FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
}

// The lines of the file as it is read: each register line's extraction line written, and flushed, right
// after its echo, so that a run stopped during the echo leaves the lines shown so far.
void ShowLines(const CfgParse& parse, FILE* extractionFile) {
    for (const CfgShownLine& line : parse.shown) {
        if (line.model != ChipModel::None) {
            std::printf("CFG File for %s detected \n", ChipModelName(line.model));
            continue;
        }
        std::printf("CFG ADDRESS ");
        WriteText(stdout, console::Printable(line.text));
        std::printf("\n");
        WriteText(extractionFile, line.extraction);
        std::fputc('\n', extractionFile);
        std::fflush(extractionFile);
    }
}

// The parse's faults, as the reader refuses the file: false when there is one.
bool ReportFaults(const CfgParse& parse, const char* name, const std::string& extractionPath) {
    if (parse.registersSectionMissing) {
        console::RedErr("Can't find [Registers] section in %s\n", extractionPath.c_str());
        return false;
    }
    if (parse.optionsSectionMissing) {
        console::RedErr("Can't find [Options] section in %s\n", extractionPath.c_str());
        return false;
    }
    // A value nobody typed must never reach the chip.
    for (const MisreadLine& line : parse.misreadLines) {
        console::SetColour(platform::colourError);
        std::fprintf(stderr, "Can't use input file %s: line %d, \"", name, line.number);
        WriteText(stderr, console::Printable(line.text));
        std::fputs("\", is not a register line such as 0x40=0x0A (two hexadecimal digits of address, "
                   "a hexadecimal value up to 0xFF)\n",
                   stderr);
        console::Normal();
    }
    if (!parse.misreadLines.empty() || parse.addressFault) {
        console::RedErr("Problem detected in CFG [Registers] file. Check it again please  %s\n",
                        extractionPath.c_str());
        return false;
    }
    return true;
}

} // namespace

CfgLoad LoadCfgFile(const char* cfgFileName, CfgFile& cfg) {
    cfg = CfgFile{};
    cfg.cfgFileName = cfgFileName;
    // The name as the messages show it.
    const std::string shownName = console::Printable(cfgFileName);
    const char* name = shownName.c_str();

    std::string text;
    if (ReadCfgText(cfgFileName, name, text) == 0) {
        return {};
    }
    const CfgParse parse = ParseCfgText(text);
    cfg = parse.cfg;
    cfg.cfgFileName = cfgFileName;
    // Nothing is written anywhere for a file with more lines than the table holds.
    if (parse.tooManyRegisterLines) {
        console::RedErr("Can't use input file %s: more than %d register lines in its [Registers] section "
                        "(the EEPROM holds %d bytes, 0x40 to 0x7F)\n",
                        name, cfgMaxRegisterLines, cfgMaxRegisterLines);
        return {};
    }
    Extraction extraction;
    if (CreateExtractionFile(cfgFileName, extraction) == 0) {
        return {};
    }
    std::printf("%s - [Registers] CFG file section extraction: \n", name);
    ShowLines(parse, extraction.file);
    bool accepted = ReportFaults(parse, name, extraction.shownPath);
    // Every line was flushed as it was written: nothing is lost by closing it before the questions.
    if (!accepted) {
        std::fclose(extraction.file);
    } else if (!platform::CloseDurably(extraction.file) ||
               !platform::MoveReplacing(extraction.temporary, extraction.target)) {
        console::RedErr("Can't write output file %s\n", extraction.shownPath.c_str());
        accepted = false;
    }
    if (!accepted) {
        std::error_code ignored;
        std::filesystem::remove(extraction.temporary, ignored);
        return {};
    }
    std::fputs(" \n", stderr);
    std::fputs("[Registers] CFG file section extraction completed \n", stderr);
    ReportCfgValues(cfg, parse.brokenRules);
    return {true, !parse.brokenRules.empty()};
}
