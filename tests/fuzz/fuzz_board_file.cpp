// The simulator's board file reader, and its write-back: a board that was read, changed by a run and
// written back reads again as the same board. An input whose length is a multiple of 64 is also read
// as a file, as the simulator does, and then grown by a hole past the size limit, which refuses it
// unread (file operations for every input would cost the parser most of its executions).
#include "fuzz_support.h"
#include "sim/board.h"
#include "sim/board_file.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> lines =
        sim::SplitLines(std::string(reinterpret_cast<const char*>(data), size));
    sim::Board board;
    sim::BoardFileError error;
    const bool parsed = sim::ParseBoard(lines, board, error);

    if (size % 64 == 0) {
        static const std::filesystem::path path = fuzz::ScratchFolder() / "board.ini";
        fuzz::WriteBytes(path, data, size);
        sim::Board loaded;
        if (sim::LoadBoardFile(path, loaded) != (parsed ? 1 : 0)) {
            fuzz::Fail("the file reads otherwise than its text");
        }
        std::filesystem::resize_file(path, sim::boardMaxFileBytes + 1);
        if (sim::LoadBoardFile(path, loaded) != 0) {
            fuzz::Fail("a board file over the size limit was read");
        }
    }

    if (!parsed) {
        if (error.line < 1 || error.line > static_cast<int>(lines.size()) + 1 || error.what.empty()) {
            fuzz::Fail("a refusal without its line and reason");
        }
        return 0;
    }
    if (board.chips.empty() || board.chips.size() != board.places.size()) {
        fuzz::Fail("no chip, or a chip without its place in the file");
    }
    // A run that changed every chip's memory.
    for (size_t i = 0; i < board.chips.size(); ++i) {
        board.chips[i].eeprom[i % 64] ^= 0x5A;
        board.chips[i].registers[(i + 7) % 64] ^= 0xA5;
    }
    sim::Board again;
    if (!sim::ParseBoard(sim::BoardLinesAfterRun(board), again, error)) {
        fuzz::Fail("the board written back does not read again");
    }
    if (again.chips.size() != board.chips.size() || again.devices.size() != board.devices.size()) {
        fuzz::Fail("the board written back has other chips or devices");
    }
    for (size_t i = 0; i < board.chips.size(); ++i) {
        if (again.chips[i].eeprom != board.chips[i].eeprom ||
            again.chips[i].registers != board.chips[i].registers ||
            again.chips[i].address != board.chips[i].address ||
            again.chips[i].present != board.chips[i].present) {
            fuzz::Fail("a chip written back reads differently");
        }
    }
    for (size_t i = 0; i < board.devices.size(); ++i) {
        if (again.devices[i].serialNumber != board.devices[i].serialNumber ||
            again.devices[i].description != board.devices[i].description) {
            fuzz::Fail("a device written back reads differently");
        }
    }
    return 0;
}
