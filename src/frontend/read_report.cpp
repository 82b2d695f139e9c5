#include "frontend/read_report.h"

#include "common/console.h"
#include "platform/files.h"

#include <cstdio>

std::filesystem::path DumpFilePath() {
    std::filesystem::path folder = platform::UserDataFolder();
    if (folder.empty()) {
        return {};
    }
    return folder / dumpFileName;
}

namespace {

// Null when it cannot be created; the lines are then dropped silently. A FIFO or a device there is
// skipped like a file that cannot be opened: a read never waits on it.
FILE* CreateDumpFile() {
    std::filesystem::path path = DumpFilePath();
    return path.empty() ? nullptr : platform::CreateRegularTextFile(path);
}

void WriteDumpText(FILE* dumpFile, const char* text) {
    if (dumpFile != nullptr) {
        std::fputs(text, dumpFile);
        std::fflush(dumpFile);
    }
}

} // namespace

void PrintTransferLine(const char* label, uint8_t value, unsigned address) {
    std::printf("%s", label);
    std::printf("0x%02x ", value);
    std::printf("| Address %#x ", address);
    std::printf("\n");
}

// Each byte is read on its own, so that it is shown, and its dump line flushed, the moment it arrives:
// a run that ends abruptly leaves every line before it.
Result ReadAndShow(const OpenChip& open, uint8_t* buffer, uint8_t start, uint8_t count) {
    FILE* dumpFile = CreateDumpFile();
    WriteDumpText(dumpFile, "[Registers]\n");
    Result result = Result::Done;
    for (unsigned i = 0; i < count && result == Result::Done; ++i) {
        const unsigned address = start + i;
        const ReadRun run = ReadBytes(open, buffer + i, static_cast<uint8_t>(address), 1);
        result = run.result;
        if (run.failureLine != nullptr) {
            console::Red("%s", run.failureLine);
        }
        if (result == Result::Done) {
            PrintTransferLine("READ: ", buffer[i], address);
            char line[32];
            std::snprintf(line, sizeof line, "0x%x=0x%02x\n", address, buffer[i]);
            WriteDumpText(dumpFile, line);
        }
    }
    if (dumpFile != nullptr) {
        std::fclose(dumpFile);
    }
    return result;
}

void EmptyDumpFile() {
    FILE* dumpFile = CreateDumpFile();
    if (dumpFile != nullptr) {
        std::fclose(dumpFile);
    }
}
