// Every chip command, through the program's entry, on a bridge library and chip that answer whatever
// the input says (answering_bridge.h). The input:
//   byte 0   the command (a row of `commands`)
//   byte 1   what the operator types at each question
//   byte 2   the chip's slave address; bit 7: no chip on the bus
//   byte 3   the chip's model byte (register 0x79)
//   byte 4   bit 0: the chip's CRC machine never finishes
//   then     the command's parameters, as its row takes them
//   then     one control byte per bridge call, and the bytes a control byte asks for
// A run must end with status 0 or 1; it may send only the write transactions its command line
// names; and when it ends with 0, every transfer it made once the chip was found went through whole.
// The bridge checks the rest as it answers: handles, and a number of calls that shows the run ends.
#include "answering_bridge.h"
#include "frontend/korv_main.h"
#include "fuzz_support.h"
#include "link/ft4222_link.h"
#include "sim/chip_model.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct Run {
    std::vector<std::string> arguments; // after the program name
    std::vector<Bytes> allowedWrites;
    bool searchesChip = true;
};

struct CfgChoice {
    std::string name;
    std::vector<std::pair<uint8_t, uint8_t>> lines; // its register lines
};

std::vector<CfgChoice> cfgFiles;

// The file -SF saves to; it never exists before a run.
constexpr const char* savedFileName = "saved.cfg";

std::string Hex(uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

uint8_t InRange(fuzz::AnswerStream& input, uint8_t low, uint8_t high) {
    return static_cast<uint8_t>(low + input.Byte() % (high - low + 1));
}

Bytes Keyed(uint8_t address, uint8_t value) {
    return {0x1B, static_cast<uint8_t>(address < 0x40 ? 0x93 : 0xC6), address, value};
}

Bytes CrcCommand(uint8_t first, uint8_t last) {
    return {0x1E, first, 0x1F, static_cast<uint8_t>(last | 0x80)};
}

// A range low <= start <= stop <= high; returns CrcCommand(start, stop).
Bytes AddRange(fuzz::AnswerStream& input, Run& run, uint8_t low, uint8_t high) {
    const uint8_t start = InRange(input, low, high);
    const uint8_t stop = InRange(input, start, high);
    run.arguments.push_back(Hex(start));
    run.arguments.push_back(Hex(stop));
    return CrcCommand(start, stop);
}

const CfgChoice& AddCfgFile(fuzz::AnswerStream& input, Run& run) {
    const CfgChoice& cfg = cfgFiles[input.Byte() % cfgFiles.size()];
    run.arguments.push_back(cfg.name);
    return cfg;
}

// A list of (address, value) pairs with addresses up to `highest`; returns the values typed.
Bytes AddPairs(fuzz::AnswerStream& input, Run& run, uint8_t highest) {
    const int pairs = 1 + input.Byte() % 64; // past the 99 bytes one transaction may carry
    Bytes values;
    for (int k = 0; k < pairs; ++k) {
        values.push_back(InRange(input, 0, highest));
        values.push_back(input.Byte());
    }
    for (uint8_t v : values) {
        run.arguments.push_back(Hex(v));
    }
    return values;
}

void KeyedPairs(const Bytes& values, Run& run) {
    for (size_t k = 0; k + 1 < values.size(); k += 2) {
        run.allowedWrites.push_back(Keyed(values[k], values[k + 1]));
    }
}

struct CommandRow {
    const char* option;
    void (*parameters)(fuzz::AnswerStream& input, Run& run);
};

const CommandRow commands[] = {
    {"-TEST", [](fuzz::AnswerStream&, Run&) {}},
    {"-DF", [](fuzz::AnswerStream&, Run&) {}},
    {"-RS",
     [](fuzz::AnswerStream& input, Run& run) { run.arguments.push_back(Hex(InRange(input, 0x40, 0x7F))); }},
    {"-RM", [](fuzz::AnswerStream& input, Run& run) { AddRange(input, run, 0x40, 0x7F); }},
    {"-DBG_RM", [](fuzz::AnswerStream& input, Run& run) { AddRange(input, run, 0x00, 0x7F); }},
    {"-RMR", [](fuzz::AnswerStream& input, Run& run) { AddRange(input, run, 0x00, 0x23); }},
    {"-CF",
     [](fuzz::AnswerStream& input, Run& run) {
         for (const auto& [address, value] : AddCfgFile(input, run).lines) {
             run.allowedWrites.push_back(Keyed(address, value));
         }
         run.allowedWrites.push_back(CrcCommand(0x40, 0x74));
     }},
    {"-CS",
     [](fuzz::AnswerStream& input, Run& run) {
         const uint8_t address = InRange(input, 0x40, 0x74);
         const uint8_t value = input.Byte();
         run.arguments.push_back(Hex(address));
         run.arguments.push_back(Hex(value));
         run.allowedWrites.push_back(Keyed(address, value));
     }},
    {"-CM", [](fuzz::AnswerStream& input, Run& run) { KeyedPairs(AddPairs(input, run, 0xFF), run); }},
    {"-DBG_CM", [](fuzz::AnswerStream& input, Run& run) { KeyedPairs(AddPairs(input, run, 0x7E), run); }},
    {"-DBG_CMR",
     [](fuzz::AnswerStream& input, Run& run) {
         Bytes block{0x1B, 0x93};
         const Bytes values = AddPairs(input, run, 0x3F);
         block.insert(block.end(), values.begin(), values.end());
         run.allowedWrites.push_back(block);
     }},
    {"-WMR",
     [](fuzz::AnswerStream& input, Run& run) { run.allowedWrites.push_back(AddPairs(input, run, 0xFF)); }},
    {"-HWCRC", [](fuzz::AnswerStream& input,
                  Run& run) { run.allowedWrites.push_back(AddRange(input, run, 0x40, 0x7F)); }},
    {"-CRC",
     [](fuzz::AnswerStream& input, Run& run) {
         AddCfgFile(input, run);
         run.allowedWrites.push_back(AddRange(input, run, 0x40, 0x74));
     }},
    {"-DBG_FDC",
     [](fuzz::AnswerStream&, Run& run) {
         run.searchesChip = false;
         run.allowedWrites.push_back({0x1B, 0x93, 0x31, 0xC6, 0x24, 0x01}); // test mode entry
         for (uint8_t k = 0; k < 64; ++k) {
             run.allowedWrites.push_back(Keyed(static_cast<uint8_t>(0x40 + k), sim::defaultEepromImage[k]));
         }
         run.allowedWrites.push_back({0x1B, 0x93, 0x31, 0xC6, 0x24, 0x00}); // test mode exit
     }},
    {"-SR",
     [](fuzz::AnswerStream&, Run& run) {
         run.allowedWrites.push_back({0x1B, 0xD6, 0x1A, 0xAB});
     }},
    {"-BDM",
     [](fuzz::AnswerStream&, Run& run) {
         run.allowedWrites.push_back({0x31, 0xC6, 0x24, 0x01, 0x1B, 0x93, 0x25, 0x7B, 0x27, 0xF5});
     }},
    {"-VF",
     [](fuzz::AnswerStream& input, Run& run) {
         const CfgChoice& cfg = AddCfgFile(input, run);
         run.allowedWrites.push_back(CrcCommand(0x40, static_cast<uint8_t>(0x40 + cfg.lines.size() - 1)));
     }},
    {"-SF",
     [](fuzz::AnswerStream&, Run& run) {
         run.arguments.push_back(savedFileName);
         run.allowedWrites.push_back(CrcCommand(0x40, 0x74));
     }},
};
constexpr size_t commandCount = sizeof commands / sizeof commands[0];

// The register lines of a CFG file, read here on their own: "0xAA=0xVV" between [Registers] and
// [Options].
std::vector<std::pair<uint8_t, uint8_t>> RegisterLines(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::vector<std::pair<uint8_t, uint8_t>> lines;
    std::string line;
    bool inSection = false;
    while (std::getline(file, line)) {
        if (line == "[Options]") {
            inSection = false;
        } else if (inSection) {
            lines.emplace_back(std::stoi(line.substr(2, 2), nullptr, 16),
                               std::stoi(line.substr(7, 2), nullptr, 16));
        } else if (line == "[Registers]") {
            inSection = true;
        }
    }
    return lines;
}

void CheckRun(const fuzz::AnsweringBridge& bridge, int status) {
    if (status != 0 && status != 1) {
        fuzz::Fail("exit status neither 0 nor 1");
    }
    if (status != 0) {
        return;
    }
    for (const fuzz::AnsweredTransfer& t : bridge.transfers) {
        if (t.commandPhase && (t.status != 0 || t.reported < t.size)) {
            std::fprintf(stderr, "%s of %u bytes: status %u, %u reported\n", t.read ? "read" : "write",
                         t.size, t.status, t.reported);
            fuzz::Fail("status 0 although a transfer to the chip failed or came up short");
        }
    }
    if (bridge.searchesChip && (bridge.lastOpenStatus != 0 || bridge.lastInitStatus != 0 ||
                                bridge.secondResetStatus != 0 || bridge.resetsSinceOpen < 4)) {
        fuzz::Fail("status 0 without an open, initialised bridge and a chip search");
    }
}

// -SF leaves its file only after status 0, and never its temporary file.
void CheckSavedFile(int status) {
    if (std::filesystem::exists(savedFileName) != (status == 0)) {
        fuzz::Fail("-SF left its file after a failure, or none after status 0");
    }
    for (const std::filesystem::directory_entry& entry :
         std::filesystem::directory_iterator(fuzz::ScratchFolder())) {
        if (entry.path().filename().string().starts_with(std::string(savedFileName) + ".")) {
            fuzz::Fail("-SF left a temporary file");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::filesystem::path& folder = fuzz::ScratchFolder();
    const std::filesystem::path examples = std::filesystem::path(KORV_SOURCE_DIR) / "examples";
    for (const char* model : {"TQ4700", "TQ4701", "TQ4702", "TQ4703"}) {
        const std::string name = std::string(model) + ".cfg";
        std::filesystem::copy_file(examples / name, folder / name,
                                   std::filesystem::copy_options::overwrite_existing);
        cfgFiles.push_back({name, RegisterLines(folder / name)});
    }
    // A file shorter than the EEPROM's configuration range, naming no model.
    const std::string shortFile = "[Registers]\n0x40=0x06\n0x41=0x06\n0x42=0x02\n0x43=0x05\n[Options]\n";
    fuzz::WriteBytes(folder / "short.cfg", reinterpret_cast<const uint8_t*>(shortFile.data()),
                     shortFile.size());
    cfgFiles.push_back({"short.cfg", RegisterLines(folder / "short.cfg")});
    if (chdir(folder.c_str()) != 0) {
        fuzz::Fail("cannot enter the scratch folder");
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::AnsweringBridge bridge;
    bridge.answers = {data, size, 0};
    fuzz::AnswerStream& input = bridge.answers;

    const CommandRow& row = commands[input.Byte() % commandCount];
    const uint8_t answer = input.Byte();
    const uint8_t typed[] = {answer, '\n', answer, '\n'}; // -CF may ask twice
    fuzz::SetStandardInput(typed, sizeof typed);
    const uint8_t slave = input.Byte();
    bridge.chip.present = (slave & 0x80) == 0;
    bridge.chip.slave = slave & 0x7F;
    std::copy(sim::defaultEepromImage.begin(), sim::defaultEepromImage.end(),
              bridge.chip.memory.begin() + 0x40);
    bridge.chip.memory[0x79] = input.Byte();
    bridge.chip.crcNeverFinishes = (input.Byte() & 1) != 0;

    Run run;
    run.arguments.push_back(row.option);
    row.parameters(input, run);
    bridge.allowedWrites = run.allowedWrites;
    bridge.searchesChip = run.searchesChip;

    std::vector<std::string> arguments{"korv47xx"};
    arguments.insert(arguments.end(), run.arguments.begin(), run.arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    std::filesystem::remove(savedFileName);
    const RunLinks links = OneLink(std::make_unique<Ft4222Link>(bridge));
    const int status = KorvMain(static_cast<int>(arguments.size()), argv.data(), links, RunSettings{});
    CheckRun(bridge, status);
    if (std::string(row.option) == "-SF") {
        CheckSavedFile(status);
    }
    return 0;
}
