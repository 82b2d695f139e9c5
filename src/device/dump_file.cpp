#include "device/dump_file.h"

#include "platform/platform.h"

#include <cstdio>

namespace {

FILE* dumpFile = nullptr;

// Each line is flushed so a run that fails part-way leaves the bytes read before the failure.
void WriteLine(const char* format, unsigned first, unsigned second) {
    if (dumpFile == nullptr) {
        return;
    }
    std::fprintf(dumpFile, format, first, second);
    std::fflush(dumpFile);
}

} // namespace

std::filesystem::path DumpFilePath() {
    std::filesystem::path folder = platform::UserDataFolder();
    if (folder.empty()) {
        return {};
    }
    return folder / dumpFileName;
}

void CreateDumpFile() {
    CloseDumpFile();
    std::filesystem::path path = DumpFilePath();
    if (!path.empty()) {
        dumpFile = platform::CreateTextFile(path);
    }
}

void WriteDumpHeader() {
    if (dumpFile == nullptr) {
        return;
    }
    std::fputs("[Registers]\n", dumpFile);
    std::fflush(dumpFile);
}

void WriteDumpLine(unsigned address, uint8_t value) {
    WriteLine("0x%x=0x%02x\n", address, value);
}

void CloseDumpFile() {
    if (dumpFile != nullptr) {
        std::fclose(dumpFile);
        dumpFile = nullptr;
    }
}
