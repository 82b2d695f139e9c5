// A stand-in for the simulator build beside a copy of the Windows console (api_test.py): its children
// misbehave on cue. -LB hangs while a file hang-lb lies beside it; the run on QUIET1 closes its output,
// ignores Ctrl-Break and goes on; the run on GOOD1 programs at once; the run on LONG1 goes on for a
// minute unless interrupted as the tool is (its own platform code), and then notes it in LONG1.stopped.
// A child that hangs writes a count into <name>.beat ten times a second, so the test sees when it
// ended without knowing its process.
#include "platform/platform.h"

#include <windows.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

void Beat(const std::filesystem::path& file) {
    for (int count = 0; count < 600 && !platform::InterruptRequested(); ++count) {
        std::ofstream(file, std::ios::trunc) << count << "\n";
        Sleep(100);
    }
}

} // namespace

int main(int argc, char** argv) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::filesystem::path here = std::filesystem::path(self).parent_path();
    const std::string option = argc > 1 ? argv[1] : "";
    if (option == "-LB") {
        if (std::filesystem::exists(here / "hang-lb")) {
            Beat(here / "lb.beat");
            return 0;
        }
        std::printf("Bridge 0: serial QUIET1, location 0x1011, FT4222 A, closed, High-speed USB\n"
                    "Bridge 1: serial GOOD1, location 0x2011, FT4222 A, closed, High-speed USB\n"
                    "Bridge 2: serial LONG1, location 0x3011, FT4222 A, closed, High-speed USB\n");
        return 0;
    }
    if (option == "-SWCRC") {
        std::printf("CFG File for TQ4702 detected\n Software CRC value is 0x5082\n");
        return 0;
    }
    const char* bridge = std::getenv("KORV47XX_BRIDGE");
    const std::string choice = bridge != nullptr ? bridge : "";
    if (choice == "serial:QUIET1") {
        SetConsoleCtrlHandler(nullptr, TRUE);
        std::signal(SIGINT, SIG_IGN);
        std::signal(SIGBREAK, SIG_IGN);
        std::fclose(stdout);
        std::fclose(stderr);
        Beat(here / "QUIET1.beat");
        return 0;
    }
    if (choice == "serial:LONG1") {
        platform::CatchInterruptions();
        std::printf("WRITE: 0x06 | Address 0x40\n");
        std::fflush(stdout);
        Beat(here / "LONG1.beat");
        if (!platform::InterruptRequested()) {
            return 0;
        }
        std::ofstream(here / "LONG1.stopped") << "interrupted\n";
        return platform::InterruptedStatus();
    }
    if (choice == "serial:GOOD1") {
        std::printf("WRITE: 0x06 | Address 0x40\n CRC value is 0x5082\n");
        return 0;
    }
    return 3;
}
