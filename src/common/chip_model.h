// The models of the TQ47xx family, as the chip reports them and as a CFG file names them.
#pragma once

enum class ChipModel {
    None, // not named (CFG file) or not yet identified (chip)
    TQ4700,
    TQ4701,
    TQ4702,
    TQ4703,
    Unknown, // a chip of the family whose model byte names none of the four
};

// The model's name as the chip family names it ("TQ4700" ...), in CFG files, on the console and in the
// records; "" for none and for an unknown model.
inline const char* ChipModelName(ChipModel model) {
    switch (model) {
    case ChipModel::TQ4700:
        return "TQ4700";
    case ChipModel::TQ4701:
        return "TQ4701";
    case ChipModel::TQ4702:
        return "TQ4702";
    case ChipModel::TQ4703:
        return "TQ4703";
    default:
        return "";
    }
}
