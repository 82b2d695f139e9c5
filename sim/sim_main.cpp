// korv47xx-sim: the tool on the simulated programming board. The board file is read before the
// command runs and the chips' state written back after it (and after each EEPROM change during it), so
// consecutive runs see one powered chip.
#include "common/console.h"
#include "frontend/korv_main.h"
#include "platform/platform.h"
#include "sim/board.h"
#include "sim/board_file.h"
#include "sim/board_path.h"
#include "sim/ft4222_model.h"
#include "sim/sim_binding.h"

#include <cstdio>

int main(int argc, char** argv) {
    platform::InitConsole();
    std::filesystem::path path = sim::BoardFilePath();
    if (path.empty()) {
        std::fprintf(stderr, "No board file: KORV47XX_SIM_BOARD is unset and there is no user data folder\n");
        return 1;
    }
    sim::Board board;
    if (sim::LoadBoardFile(path, board) == 0) {
        return 1;
    }
    SimulatedBridge bridge(board);
    // The bridge calls of the run, one line each, for tests that need to know what reached the board.
    FILE* callLog = nullptr;
    std::filesystem::path logPath = platform::EnvironmentPath("KORV47XX_SIM_LOG");
    if (!logPath.empty()) {
        callLog = platform::CreateRegularTextFile(logPath);
        if (callLog == nullptr) {
            std::fprintf(stderr, "Call log %s cannot be written\n", console::PrintablePath(logPath).c_str());
            return 1;
        }
        board.callLog = callLog;
    }
    int status = KorvProcessMain(argc, argv, bridge);
    if (callLog != nullptr) {
        board.callLog = nullptr;
        std::fclose(callLog);
    }
    sim::SettleBoard(board);
    if (sim::SaveBoardFile(path, board) == 0) {
        return 1;
    }
    return status;
}
