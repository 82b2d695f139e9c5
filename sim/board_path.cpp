/*
 * The environment variable's path when set, else a fixed file name in the user data folder; empty
 * when neither exists.
 */
#include "sim/board_path.h"

#include "platform/platform.h"

namespace sim {

std::filesystem::path BoardFilePath() {
    std::filesystem::path path = platform::EnvironmentPath("KORV47XX_SIM_BOARD");
    if (!path.empty()) {
        return path;
    }
    std::filesystem::path folder = platform::UserDataFolder();
    return folder.empty() ? folder : folder / "korv47xx-sim-board.ini";
}

} // namespace sim
