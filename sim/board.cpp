#include "sim/board.h"

#include <cstdio>

namespace sim {

FtdiDevice MakeDevice(const std::string& description, uint32_t boardNumber, uint32_t index, uint32_t flags) {
    FtdiDevice device;
    device.description = description;
    bool ft4222 = description.rfind("FT4222", 0) == 0;
    device.type = ft4222 ? 10 : 5;                // D2XX types: FT4222H mode 0, FT232R
    device.id = ft4222 ? 0x0403601C : 0x04036001; // USB vendor and product id
    // One hub port per board, one location per interface.
    device.locId = 0x2111 + 0x100 * boardNumber + index;
    char serial[16];
    std::snprintf(serial, sizeof serial, "TQ%04u%c", (boardNumber + 1) % 10000,
                  static_cast<char>('A' + index % 26));
    device.serialNumber = serial;
    device.flags = flags;
    return device;
}

std::filesystem::path LockFilePath(const Board& b) {
    std::filesystem::path path = b.file;
    path += ".lock";
    return path;
}

void SettleBoard(Board& b) {
    for (Chip& chip : b.chips) {
        ChipSettle(chip);
    }
}

} // namespace sim
