#include "sim/board.h"

namespace sim {

FtdiDevice MakeDevice(const std::string& description, uint32_t index, uint32_t flags) {
    FtdiDevice device;
    device.description = description;
    bool ft4222 = description.rfind("FT4222", 0) == 0;
    device.type = ft4222 ? 10 : 5;                // D2XX types: FT4222H mode 0, FT232R
    device.id = ft4222 ? 0x0403601C : 0x04036001; // USB vendor and product id
    device.locId = 0x2111 + index;                // one hub port, one location per interface
    device.serialNumber = "TQ0001" + std::string(1, static_cast<char>('A' + index % 26));
    device.flags = flags;
    return device;
}

void SettleBoard(Board& b) {
    for (Chip& chip : b.chips) {
        ChipSettle(chip);
    }
}

} // namespace sim
