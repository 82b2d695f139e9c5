// Reads back the dump file the transactions leave in the per-user data folder.
#pragma once

#include "frontend/read_report.h"

#include <fstream>
#include <sstream>
#include <string>

inline std::string ReadDumpFile() {
    std::ifstream file(DumpFilePath());
    if (!file) {
        return "(no dump file)";
    }
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

inline void WriteDumpFile(const std::string& text) {
    std::ofstream(DumpFilePath()) << text;
}
