// A stand-in for the simulator build beside a copy of the Windows console (api_test.py): its children
// misbehave on cue. -LB hangs while a file hang-lb lies beside it; the run on QUIET1 closes its output,
// ignores Ctrl-Break and goes on; the run on GOOD1 programs at once; the run on LONG1 goes on for a
// minute unless interrupted as the tool is (its own platform code), and then notes it in LONG1.stopped.
// A child that hangs writes a count into <name>.beat ten times a second, so the test sees when it
// ended without knowing its process.
#include "platform/interruptions.h"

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

// What the console learns of a run: its channel, never the console words (misleading here on purpose).
void Say(const char* line) {
    const char* channel = std::getenv("KORV47XX_CHANNEL");
    if (channel != nullptr && *channel != '\0') {
        std::ofstream(channel, std::ios::app) << line << "\n";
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
        std::printf("Bruecke: nichts\n");
        Say(R"({"v":1,"type":"bridge","serial":"QUIET1","location":4113,"description":"FT4222 A","open_elsewhere":false,"speed":"High-speed USB"})");
        Say(R"({"v":1,"type":"bridge","serial":"GOOD1","location":8209,"description":"FT4222 A","open_elsewhere":false,"speed":"High-speed USB"})");
        Say(R"({"v":1,"type":"bridge","serial":"LONG1","location":12305,"description":"FT4222 A","open_elsewhere":false,"speed":"High-speed USB"})");
        Say(R"({"v":1,"type":"end","status":0,"outcome":"ok","reason":null,"record":{}})");
        return 0;
    }
    if (option == "-SWCRC") {
        std::printf("CRC value is 0xdead\n");
        Say(R"({"v":1,"type":"cfg","model":"TQ4702"})");
        Say(R"({"v":1,"type":"end","status":0,"outcome":"ok","reason":null,"record":{"file_crc":20610}})");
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
        const std::string end = R"({"v":1,"type":"end","status":)" +
                                std::to_string(platform::InterruptedStatus()) +
                                R"(,"outcome":"interrupted","reason":"Interrupted","record":{}})";
        Say(end.c_str());
        return platform::InterruptedStatus();
    }
    if (choice == "serial:GOOD1") {
        std::printf("KORV47xx Configuration Tool write error\n CRC value is 0xdead\n");
        Say(R"({"v":1,"type":"chip","model":"TQ4702","address":27})");
        Say(R"({"v":1,"type":"end","status":0,"outcome":"ok","reason":null,"record":{"file_crc":20610,"chip_crc":20610}})");
        return 0;
    }
    return 3;
}
