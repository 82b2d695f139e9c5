#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <string>

// windows.h must come before the other Windows headers.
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

void SetTextColour(int attribute) {
    SetConsoleTextAttribute(consoleOut, static_cast<WORD>(attribute));
}

void SetConsoleTitleText(const wchar_t* title) {
    SetConsoleTitleW(title);
}

void SleepMs(uint32_t milliseconds) {
    Sleep(milliseconds);
}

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

std::string PathBeside(const std::string& file, const char* name) {
    const std::string::size_type cut = file.find_last_of("\\/");
    if (cut == std::string::npos) {
        return name;
    }
    return file.substr(0, cut) + "\\" + name;
}

std::filesystem::path NarrowPath(const char* text) {
    // std::filesystem would read narrow text as UTF-8 and throw on other bytes; fopen reads it in the
    // ANSI code page, and so must we.
    const int length = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (length <= 0) {
        return {};
    }
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), length);
    wide.resize(static_cast<size_t>(length - 1));
    return std::filesystem::path(wide);
}

} // namespace platform
