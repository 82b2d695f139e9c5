// korv47xx-sim: the tool on the simulated programming board. The board file is read before the
// command runs and the chips' state written back after it, so consecutive runs see one powered chip.
#include "frontend/korv_main.h"
#include "platform/platform.h"
#include "sim/board.h"
#include "sim/board_file.h"
#include "sim/board_path.h"
#include "sim/sim_binding.h"

#include <cstdio>

int main(int argc, char** argv) {
    platform::InitConsole();
    std::filesystem::path path = sim::BoardFilePath();
    if (path.empty()) {
        std::fprintf(stderr, "No board file: KORV47XX_SIM_BOARD is unset and there is no user data folder\n");
        return 1;
    }
    if (sim::LoadBoardFile(path, sim::board) == 0) {
        return 1;
    }
    BindSimulatedBoard();
    int status = KorvMain(argc, argv);
    sim::SettleBoard(sim::board);
    if (sim::SaveBoardFile(path, sim::board) == 0) {
        return 1;
    }
    return status;
}
