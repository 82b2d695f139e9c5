#include "platform/console.h"
#include "platform/windows_common.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

// windows.h comes before the other Windows headers.
#include <windows.h>

#include <shellapi.h>

namespace platform {

namespace {
HANDLE consoleOut = GetStdHandle(STD_OUTPUT_HANDLE);

// The console as the run found it, put back by RestoreConsole. Zero code page: no console.
struct ConsoleFound {
    bool noted = false;
    bool attributeKnown = false;
    WORD attribute = 0;
    bool titleKnown = false;
    std::wstring title;
    UINT outputCodePage = 0;
};
ConsoleFound consoleFound;
// The output is a pipe that a station reads (redMarksVariable): colours as ANSI sequences there.
bool redMarks = false;
// The last red line, for the run's reason.
std::string lastRedLine;

void NoteConsole() {
    if (consoleFound.noted) {
        return;
    }
    consoleFound.noted = true;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(consoleOut, &info) != 0) {
        consoleFound.attributeKnown = true;
        consoleFound.attribute = info.wAttributes;
    }
    // A title is shorter than 64 KiB.
    std::wstring title(32768, L'\0');
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetConsoleTitleW(title.data(), static_cast<DWORD>(title.size()));
    if (length > 0 || GetLastError() == ERROR_SUCCESS) {
        title.resize(std::wcslen(title.c_str()));
        consoleFound.titleKnown = true;
        consoleFound.title = title;
    }
    // Every text the program prints is UTF-8, the file names included.
    consoleFound.outputCodePage = GetConsoleOutputCP();
    if (consoleFound.outputCodePage != 0) {
        SetConsoleOutputCP(CP_UTF8);
    }
    std::atexit(RestoreConsole);
}

} // namespace

void InitConsole() {
    PrepareStandardStreams();
    consoleOut = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    const wchar_t* marks = _wgetenv(L"KORV47XX_RED_MARKS");
    redMarks = GetConsoleMode(consoleOut, &mode) == 0 && marks != nullptr && std::wcscmp(marks, L"1") == 0;
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    NoteConsole();
}

void PrepareStandardStreams() {
    // A DLL planted in the folder the program is started from must never run: the current folder
    // leaves the DLL search before anything is loaded, which then looks in the program's folder and
    // the system folder alone (FTDI's driver installs its DLLs there). SetDllDirectoryW alone does not
    // do it everywhere (wine keeps the current folder). The folders on PATH come after them, one by
    // one (LoadSharedLibrary): any of them may be writable by other users.
    SetDllDirectoryW(L"");
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
}

void RestoreConsole() {
    if (consoleFound.attributeKnown) {
        SetConsoleTextAttribute(consoleOut, consoleFound.attribute);
    }
    if (consoleFound.titleKnown) {
        SetConsoleTitleW(consoleFound.title.c_str());
    }
    if (consoleFound.outputCodePage != 0) {
        SetConsoleOutputCP(consoleFound.outputCodePage);
    }
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) {
        arguments.push_back(Utf8Of(wide[i], static_cast<int>(std::wcslen(wide[i]))));
    }
    LocalFree(wide);
    return arguments;
}

void SetTextColour(int attribute) {
    if (redMarks) {
        std::fflush(stderr);
        std::fputs(attribute == colourError ? "\033[91m" : "\033[96m", stdout);
        std::fflush(stdout);
        return;
    }
    SetConsoleTextAttribute(consoleOut, static_cast<WORD>(attribute));
}

void KeepRedLine(const std::string& line) {
    lastRedLine = line;
}

std::string LastRedLine() {
    return lastRedLine;
}

void SetConsoleTitleText(const wchar_t* title) {
    SetConsoleTitleW(title);
}

} // namespace platform
