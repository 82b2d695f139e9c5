// The temporary files a save leaves in a folder: they have unpredictable names ending in ".tmp".
#pragma once

#include <filesystem>
#include <string>
#include <vector>

inline std::vector<std::string> TemporaryFilesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".tmp") {
            names.push_back(entry.path().filename().string());
        }
    }
    return names;
}
