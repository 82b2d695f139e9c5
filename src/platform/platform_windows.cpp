#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <string>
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

std::filesystem::path EnvironmentPath(const char* name) {
    std::wstring wideName(name, name + std::char_traits<char>::length(name));
    const wchar_t* value = _wgetenv(wideName.c_str());
    return value == nullptr ? std::filesystem::path() : std::filesystem::path(value);
}

bool MoveReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

} // namespace platform
