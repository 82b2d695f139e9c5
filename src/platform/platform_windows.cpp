#include "platform/platform.h"

#include <cstdio>
#include <windows.h>
#include <shlobj.h>

namespace platform {

namespace {
HANDLE consoleOut = GetStdHandle(STD_OUTPUT_HANDLE);
} // namespace

void InitConsole() {
    consoleOut = GetStdHandle(STD_OUTPUT_HANDLE);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
}

void SetTextColour(int attribute) { SetConsoleTextAttribute(consoleOut, static_cast<WORD>(attribute)); }

void SetConsoleTitleText(const wchar_t* title) { SetConsoleTitleW(title); }

void SleepMs(uint32_t milliseconds) { Sleep(milliseconds); }

std::filesystem::path UserDataFolder() {
    wchar_t folder[MAX_PATH];
    if (SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, folder) != S_OK) {
        return {};
    }
    return std::filesystem::path(folder);
}

FILE* CreateTextFile(const std::filesystem::path& path) {
    return _wfopen(path.c_str(), L"w");
}

} // namespace platform
