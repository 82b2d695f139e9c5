// korv47xx-sim: the tool on the simulated programming boards. The board files are read before the
// command runs and the state of the chips on the board the run used written back after it (and after
// each EEPROM change during it), so consecutive runs see one powered chip.
#include "common/console.h"
#include "frontend/korv_main.h"
#include "link/links.h"
#include "platform/console.h"
#include "platform/files.h"
#include "sim/board.h"
#include "sim/board_file.h"
#include "sim/boards.h"
#include "sim/sim_binding.h"

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    platform::InitConsole();
    const RunSettings settings = ReadRunSettings();
    // The board carries the FT4222 alone. A script tried here must not pass and then fail at the
    // station for want of its adapter.
    const LinkRow& row = ChooseLinkRow(settings);
    if (!row.byDefault) {
        console::RedErr("%s=%s: the simulated board has no %s; unset %s to use the simulator\n", row.variable,
                        console::Printable(settings.*row.choice).c_str(), row.adapters, row.variable);
        return 1;
    }
    const std::vector<std::filesystem::path> paths = sim::BoardFilePaths();
    if (paths.empty()) {
        std::fprintf(stderr, "No board file: KORV47XX_SIM_BOARD is unset and there is no user data folder\n");
        return 1;
    }
    std::vector<sim::Board> boards;
    if (sim::LoadBoards(paths, boards) == 0) {
        return 1;
    }
    SimulatedBridge bridge(boards);
    // The bridge calls of the run, one line each, for tests that need to know what reached the boards.
    FILE* callLog = nullptr;
    std::filesystem::path logPath = platform::EnvironmentPath("KORV47XX_SIM_LOG");
    if (!logPath.empty()) {
        callLog = platform::CreateRegularTextFile(logPath);
        if (callLog == nullptr) {
            std::fprintf(stderr, "Call log %s cannot be written\n", console::PrintablePath(logPath).c_str());
            return 1;
        }
        for (sim::Board& board : boards) {
            board.callLog = callLog;
        }
    }
    const RunLinks links = OneLink(row.make(settings, bridge));
    int status = KorvProcessMain(argc, argv, links, settings);
    if (callLog != nullptr) {
        for (sim::Board& board : boards) {
            board.callLog = nullptr;
        }
        std::fclose(callLog);
    }
    if (sim::SaveBoards(boards) == 0) {
        return 1;
    }
    return status;
}
