#include "cfg/cfg_writer.h"

#include "cfg/cfg_file.h"

#include <cstdio>

std::string FormatCfgFile(const uint8_t* values, int count, ChipModel model, const std::string& comment) {
    std::string text = "; " + comment + "\n[Registers]\n";
    for (int k = 0; k < count; ++k) {
        char line[32];
        std::snprintf(line, sizeof line, "0x%02X=0x%02X\n", 0x40 + k, values[k]);
        text += line;
    }
    text += "[Options]\n";
    const std::string modelName = ChipModelName(model);
    if (!modelName.empty()) {
        text += "Chip=" + modelName + "\n";
    }
    return text;
}
