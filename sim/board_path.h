// Where the board file lives: KORV47XX_SIM_BOARD, else korv47xx-sim-board.ini in the per-user data
// folder. Every program on the simulated board uses the same one, so they all see the same chip.
#pragma once

#include <filesystem>

namespace sim {

// Empty when the variable is unset and there is no user data folder.
std::filesystem::path BoardFilePath();

} // namespace sim
