// rand_s: the temporary files' names.
#define _CRT_RAND_S
#include "platform/platform.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <io.h>

// winsock2.h and windows.h must come before the other Windows headers.
#include <windows.h>
#include <winsock2.h>

#include <io.h>
#include <shellapi.h>
#include <shlobj.h>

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

namespace {

std::string Utf8Of(const wchar_t* text, int length) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text, length, narrow.data(), size, nullptr, nullptr);
    }
    return narrow;
}

} // namespace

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

namespace {

// A device (CON, NUL, COM1), a pipe or a link is no file of ours: only a file on a disk that is not a
// reparse point (symbolic link, junction) is kept; `oneNameOnly` also asks for no second name.
bool IsPlainDiskFile(HANDLE handle, bool oneNameOnly) {
    BY_HANDLE_FILE_INFORMATION information{};
    return GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &information) != 0 &&
           (information.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0 &&
           (!oneNameOnly || information.nNumberOfLinks == 1);
}

// A C stream on the handle, `flags` and `mode` as _open_osfhandle and _fdopen take them; the handle is
// closed when none can be had.
FILE* StreamOf(HANDLE handle, int flags, const char* mode) {
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    FILE* file = _fdopen(fd, mode);
    if (file == nullptr) {
        _close(fd);
    }
    return file;
}

// A C stream for writing text (CR LF line ends) on the handle.
FILE* TextStreamOf(HANDLE handle) {
    return StreamOf(handle, _O_WRONLY | _O_TEXT, "w");
}

// Opening a pipe or a device never waits here, but it is no file: a device (CON, NUL, COM1) or a
// named pipe is refused.
FILE* OnDiskOnly(FILE* file) {
    if (file != nullptr &&
        GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)))) != FILE_TYPE_DISK) {
        std::fclose(file);
        return nullptr;
    }
    return file;
}

} // namespace

FILE* OpenRegularFile(const std::filesystem::path& path) {
    return OnDiskOnly(_wfopen(path.c_str(), L"rb"));
}

namespace {

// The link itself is opened, never what it points to, and then refused; anything but a plain disk
// file too.
FILE* ReadNoLink(const std::filesystem::path& path, DWORD share) {
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    if (!IsPlainDiskFile(handle, false)) {
        CloseHandle(handle);
        return nullptr;
    }
    return StreamOf(handle, _O_RDONLY | _O_BINARY, "rb");
}

} // namespace

FILE* OpenRegularFileNoLink(const std::filesystem::path& path) {
    // Writers of the share are not kept waiting: a file rewritten while read is read again at the next
    // look.
    return ReadNoLink(path, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
}

FILE* CreateRegularTextFile(const std::filesystem::path& path) {
    // The link itself is opened, never what it points to, and then refused.
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    // Emptied only once it is known to be a plain file.
    if (!IsPlainDiskFile(handle, true) || SetEndOfFile(handle) == 0) {
        CloseHandle(handle);
        return nullptr;
    }
    return TextStreamOf(handle);
}

bool OpenFileSize(FILE* file, uint64_t& size) {
    LARGE_INTEGER bytes{};
    if (GetFileSizeEx(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))), &bytes) == 0 ||
        bytes.QuadPart < 0) {
        return false;
    }
    size = static_cast<uint64_t>(bytes.QuadPart);
    return true;
}

std::filesystem::path EnvironmentPath(const char* name) {
    std::wstring wideName(name, name + std::char_traits<char>::length(name));
    const wchar_t* value = _wgetenv(wideName.c_str());
    return value == nullptr ? std::filesystem::path() : std::filesystem::path(value);
}

bool MoveReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Another program may hold the target open for a moment (a run of the same CFG file replacing its
    // extraction file, a reader): Windows refuses the replace until it lets go.
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) {
            return true;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) {
            return false;
        }
        Sleep(10);
    }
    return false;
}

std::string PathBeside(const std::string& file, const char* name) {
    const std::string::size_type cut = file.find_last_of("\\/");
    if (cut == std::string::npos) {
        return name;
    }
    return file.substr(0, cut) + "\\" + name;
}

std::filesystem::path NarrowPath(const char* text) {
    // std::filesystem would throw on bytes that are not UTF-8; these become U+FFFD and name no file.
    const int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (length <= 0) {
        return {};
    }
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), length);
    wide.resize(static_cast<size_t>(length - 1));
    return std::filesystem::path(wide);
}

namespace {

// The signal that asked the run to stop; 0: none. Set on the console's own handler thread.
std::atomic<int> interruptSignal{0};
std::atomic<unsigned> interruptCount{0};

BOOL WINAPI OnConsoleEvent(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
        NoteInterruption(SIGINT);
        return TRUE;
    case CTRL_BREAK_EVENT:
        NoteInterruption(SIGBREAK);
        return TRUE;
    case CTRL_CLOSE_EVENT:
        NoteInterruption(SIGTERM);
        // The system ends the process when this returns, or after its own few seconds: wait here so
        // that the command finishes its write sequence and the process ends from main.
        Sleep(INFINITE);
        return TRUE;
    default:
        return FALSE;
    }
}

// The stop event the console gave this run, if any: a handle value it made us inherit.
HANDLE GivenStopEvent() {
    const char* text = std::getenv(stopEventVariable);
    if (text == nullptr || *text < '1' || *text > '9') {
        return nullptr;
    }
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    HANDLE event = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
    DWORD flags = 0;
    if (*end != '\0' || GetHandleInformation(event, &flags) == 0) {
        return nullptr;
    }
    return event;
}

DWORD WINAPI WatchStopEvent(LPVOID event) {
    if (WaitForSingleObject(static_cast<HANDLE>(event), INFINITE) == WAIT_OBJECT_0) {
        NoteInterruption(SIGINT);
    }
    return 0;
}

} // namespace

void CatchInterruptions() {
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    static std::once_flag watching;
    std::call_once(watching, [] {
        if (HANDLE event = GivenStopEvent(); event != nullptr) {
            const HANDLE thread = CreateThread(nullptr, 64 * 1024, WatchStopEvent, event,
                                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
            if (thread != nullptr) {
                CloseHandle(thread);
            }
        }
    });
}

bool InterruptRequested() {
    return interruptSignal.load() != 0;
}

void NoteInterruption(int signal) {
    interruptSignal.store(signal);
    if (signal != 0) {
        ++interruptCount;
    }
}

unsigned InterruptionCount() {
    return interruptCount.load();
}

int InterruptedStatus() {
    return 1;
}

const char* const ft4222LibraryName = "LibFT4222-64.dll";
const char* const d2xxLibraryName = "ftd2xx.dll";
// LibFT4222 imports the D2XX calls from ftd2xx.dll and does not export them.
const bool ft4222LibraryCarriesD2xx = false;

namespace {

std::string ErrorText(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string narrow = length > 0 ? Utf8Of(text, static_cast<int>(length)) : std::string();
    LocalFree(text);
    // The system's texts end in a line end, which would break our one-line message.
    while (!narrow.empty() && (narrow.back() == '\n' || narrow.back() == '\r' || narrow.back() == ' ')) {
        narrow.pop_back();
    }
    if (narrow.empty()) {
        narrow = "error " + std::to_string(error);
    }
    return narrow;
}

} // namespace

namespace {

// The full paths on PATH, in its order. A relative entry ("." among them) would mean the current
// folder again.
std::vector<std::wstring> FullPathFolders() {
    const wchar_t* path = _wgetenv(L"PATH");
    const std::wstring entries = path != nullptr ? path : L"";
    std::vector<std::wstring> folders;
    size_t start = 0;
    while (start <= entries.size()) {
        size_t end = entries.find(L';', start);
        if (end == std::wstring::npos) {
            end = entries.size();
        }
        std::wstring folder = entries.substr(start, end - start);
        if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"') {
            folder = folder.substr(1, folder.size() - 2);
        }
        const bool full =
            (folder.size() >= 3 && folder[1] == L':' && (folder[2] == L'\\' || folder[2] == L'/')) ||
            (folder.size() >= 2 && folder[0] == L'\\' && folder[1] == L'\\');
        if (full) {
            folders.push_back(folder);
        }
        start = end + 1;
    }
    return folders;
}

} // namespace

SharedLibrary LoadSharedLibrary(const char* name, std::string& reason) {
    const std::wstring wideName(name, name + std::char_traits<char>::length(name));
    HMODULE library = LoadLibraryExW(wideName.c_str(), nullptr,
                                     LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    const DWORD error = GetLastError();
    if (library == nullptr) {
        // Then each folder on PATH by its full path; what the library imports is found beside it or in
        // the system folder.
        for (const std::wstring& folder : FullPathFolders()) {
            const wchar_t* separator = folder.back() == L'\\' || folder.back() == L'/' ? L"" : L"\\";
            library = LoadLibraryExW((folder + separator + wideName).c_str(), nullptr,
                                     LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
            if (library != nullptr) {
                break;
            }
        }
    }
    if (library == nullptr) {
        reason = ErrorText(error);
    }
    return reinterpret_cast<SharedLibrary>(library);
}

void* FindSharedSymbol(SharedLibrary library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

// ---- Saving without replacing, and the per-run log

namespace {

FileError WindowsError(DWORD error) {
    return {ErrorText(error), error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT ||
                                  error == ERROR_NETWORK_ACCESS_DENIED};
}

} // namespace

FILE* CreateTemporaryBeside(const std::filesystem::path& target, std::filesystem::path& temporary,
                            FileError& error) {
    temporary.clear();
    // A device name ("NUL", "COM1") is never a file to save: refused before any work is done for it.
    HANDLE existing =
        CreateFileW(target.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (existing != INVALID_HANDLE_VALUE) {
        const bool device = GetFileType(existing) != FILE_TYPE_DISK;
        CloseHandle(existing);
        if (device) {
            error = {"a device, not a file", false};
            return nullptr;
        }
    }
    for (int n = 0; n < 100; ++n) {
        unsigned int high = 0;
        unsigned int low = 0;
        if (rand_s(&high) != 0 || rand_s(&low) != 0) {
            error = {"no random name", false};
            return nullptr;
        }
        wchar_t suffix[32];
        std::swprintf(suffix, 32, L".%08x%08x.tmp", high, low);
        const std::wstring name = target.wstring() + suffix;
        // CREATE_NEW: a link or any other file already at the name is never opened.
        HANDLE handle = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD failure = GetLastError();
            if (failure == ERROR_FILE_EXISTS || failure == ERROR_ALREADY_EXISTS) {
                continue;
            }
            error = WindowsError(failure);
            return nullptr;
        }
        // Older systems take "NUL.<anything>" for the device as well.
        if (!IsPlainDiskFile(handle, true)) {
            CloseHandle(handle);
            error = {"a device, not a file", false};
            return nullptr;
        }
        FILE* file = TextStreamOf(handle);
        if (file == nullptr) {
            error = {"no stream for it", false};
            DeleteFileW(name.c_str());
            return nullptr;
        }
        temporary = name;
        return file;
    }
    error = {ErrorText(ERROR_FILE_EXISTS), false};
    return nullptr;
}

bool CloseDurably(FILE* file) {
    const bool written = std::fflush(file) == 0 && _commit(_fileno(file)) == 0;
    return std::fclose(file) == 0 && written;
}

NoReplaceMove MoveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the target exists.
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) != 0) {
        return NoReplaceMove::Moved;
    }
    const DWORD error = GetLastError();
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? NoReplaceMove::TargetExists
                                                                       : NoReplaceMove::Failed;
}

AppendFile OpenAppendFile(const std::filesystem::path& path, bool& created, std::string& reason) {
    // Append access alone: every write lands at the end of the file as it is then.
    HANDLE handle =
        CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        reason = ErrorText(GetLastError());
        return noAppendFile;
    }
    created = GetLastError() != ERROR_ALREADY_EXISTS;
    // NUL or COM1 would swallow the record or send it away; a link, or a second name of another file,
    // would write elsewhere.
    if (!IsPlainDiskFile(handle, true)) {
        CloseHandle(handle);
        reason = "not a plain file on a disk";
        return noAppendFile;
    }
    return reinterpret_cast<AppendFile>(handle);
}

bool AppendLine(AppendFile file, const std::string& line) {
    const std::string text = line + "\r\n";
    DWORD written = 0;
    return WriteFile(reinterpret_cast<HANDLE>(file), text.data(), static_cast<DWORD>(text.size()), &written,
                     nullptr) != 0 &&
           written == text.size();
}

AppendFile CreateAppendFile(const std::filesystem::path& path, std::string& reason) {
    // CREATE_NEW fails on anything at the path, a link among them.
    HANDLE handle = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        reason = ErrorText(GetLastError());
        return noAppendFile;
    }
    // A device name (NUL, COM1) opens whatever the folder holds.
    if (!IsPlainDiskFile(handle, true)) {
        CloseHandle(handle);
        reason = "not a plain file on a disk";
        return noAppendFile;
    }
    return reinterpret_cast<AppendFile>(handle);
}

void CloseAppendFile(AppendFile file) {
    if (file != noAppendFile) {
        CloseHandle(reinterpret_cast<HANDLE>(file));
    }
}

std::string UtcTimestamp() {
    SYSTEMTIME now;
    GetSystemTime(&now);
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", now.wYear, now.wMonth, now.wDay,
                  now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
    return text;
}

uint64_t MonotonicNanoseconds() {
    // The performance counter is the same for every process of the computer.
    LARGE_INTEGER count{};
    LARGE_INTEGER frequency{};
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    const uint64_t ticks = static_cast<uint64_t>(count.QuadPart);
    const uint64_t perSecond = static_cast<uint64_t>(frequency.QuadPart);
    return ticks / perSecond * 1000000000u + ticks % perSecond * 1000000000u / perSecond;
}

const char* const setLogVariableExample = "  set KORV47XX_LOG=D:\\MyFolder\\MyLog.csv\n";

const char pathListSeparator = ';';

FileLock TryLockFile(const std::filesystem::path& path, std::string& unopened) {
    unopened.clear();
    // Read access is enough for LockFileEx; the file inherits its folder's permissions.
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        unopened = ErrorText(GetLastError());
        return noFileLock;
    }
    if (!IsPlainDiskFile(handle, false)) {
        unopened = "not a regular file";
        CloseHandle(handle);
        return noFileLock;
    }
    // A holder holds the lock alone; a look shares it for a moment, which the holder waits out
    // instead of failing. So only another holder makes the try fail.
    OVERLAPPED at{};
    for (int tries = 0;
         LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) == 0;
         ++tries) {
        if (tries == lockTriesPastLooks || LockFileEx(handle, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) == 0) {
            CloseHandle(handle);
            return noFileLock;
        }
        UnlockFileEx(handle, 0, 1, 0, &at);
        SleepMs(1);
    }
    return reinterpret_cast<FileLock>(handle);
}

bool IsFileLocked(const std::filesystem::path& path) {
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    OVERLAPPED at{};
    const bool locked =
        IsPlainDiskFile(handle, false) && LockFileEx(handle, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) == 0;
    CloseHandle(handle); // a shared lock taken goes with it
    return locked;
}

void UnlockFile(FileLock lock) {
    if (lock != noFileLock) {
        CloseHandle(reinterpret_cast<HANDLE>(lock)); // the lock goes with the handle
    }
}

// ---- i2c-dev: a Linux interface

std::vector<I2cAdapter> ListI2cAdapters() {
    return {};
}

const char* const i2cDevMissing =
    "i2c-dev adapters are a Linux feature; on Windows the tool works through the FT4222 bridge";

I2cBus OpenI2cBus(const std::string&, std::string& reason) {
    reason = i2cDevMissing;
    return noI2cBus;
}

bool I2cTransfer(I2cBus, uint16_t, bool, uint8_t*, uint16_t) {
    return false;
}

bool I2cAddressBusy(I2cBus, uint16_t) {
    return false;
}

void CloseI2cBus(I2cBus) {}

// ---- Child processes

namespace {

std::wstring WideOf(const std::string& text) {
    return NarrowPath(text.c_str()).wstring();
}

// One argument as the C runtime's parser reads it back: quoted when it holds a blank or a quote,
// backslashes doubled only before a quote.
void AppendArgument(std::wstring& line, const std::wstring& argument) {
    if (!line.empty()) {
        line += L' ';
    }
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

bool SameName(const std::wstring& variable, const std::wstring& name) {
    return variable.size() > name.size() && variable[name.size()] == L'=' &&
           CompareStringOrdinal(variable.c_str(), static_cast<int>(name.size()), name.c_str(),
                                static_cast<int>(name.size()), TRUE) == CSTR_EQUAL;
}

// Only one child at a time is created while its pipe's end is inheritable, so that no other child
// inherits it and holds the pipe open after this one ended.
std::mutex childCreation;

// Ctrl-Break reaches a run only through a console both share: a console program started without one
// (by a service, or from a pipe under wine) makes its own, hidden, and keeps its standard handles.
void ShareConsoleWithRuns() {
    static std::once_flag made;
    std::call_once(made, [] {
        if (GetConsoleCP() != 0) {
            return;
        }
        const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
        const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
        const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
        if (AllocConsole() != 0) {
            ShowWindow(GetConsoleWindow(), SW_HIDE);
            SetStdHandle(STD_INPUT_HANDLE, input);
            SetStdHandle(STD_OUTPUT_HANDLE, output);
            SetStdHandle(STD_ERROR_HANDLE, error);
        }
    });
}

} // namespace

bool StartChild(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                const std::filesystem::path& folder, const std::vector<EnvironmentChange>& environment,
                ChildProcess& child, std::string& reason) {
    // Set here alone: a value in our own environment names no handle the child has.
    std::vector<std::wstring> changes{WideOf(stopEventVariable)};
    for (const EnvironmentChange& change : environment) {
        changes.push_back(WideOf(change.name));
    }
    std::wstring block;
    wchar_t* strings = GetEnvironmentStringsW();
    for (const wchar_t* entry = strings; entry != nullptr && *entry != L'\0';
         entry += std::wcslen(entry) + 1) {
        const std::wstring variable = entry;
        bool changed = false;
        for (const std::wstring& name : changes) {
            changed = changed || SameName(variable, name);
        }
        if (!changed) {
            block += variable;
            block += L'\0';
        }
    }
    FreeEnvironmentStringsW(strings);
    for (const EnvironmentChange& change : environment) {
        if (!change.remove) {
            block += WideOf(change.name) + L"=" + WideOf(change.value);
            block += L'\0';
        }
    }
    std::wstring line;
    AppendArgument(line, program.wstring());
    for (const std::string& argument : arguments) {
        AppendArgument(line, WideOf(argument));
    }

    ShareConsoleWithRuns();
    HANDLE reading = nullptr;
    HANDLE writing = nullptr;
    if (CreatePipe(&reading, &writing, nullptr, 0) == 0) {
        reason = "CreatePipe failed, error " + std::to_string(GetLastError());
        return false;
    }
    // Unnamed: no other program can set it, or make one of the same name first.
    const HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (stop == nullptr) {
        reason = "CreateEvent failed, error " + std::to_string(GetLastError());
        CloseHandle(reading);
        CloseHandle(writing);
        return false;
    }
    // Sockets are inheritable from their creation: the list names the handles the child may have.
    SIZE_T listSize = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
    std::vector<char> listBytes(listSize);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listBytes.data());
    if (InitializeProcThreadAttributeList(attributes, 1, 0, &listSize) == 0) {
        reason = "InitializeProcThreadAttributeList failed, error " + std::to_string(GetLastError());
        CloseHandle(reading);
        CloseHandle(writing);
        CloseHandle(stop);
        return false;
    }
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    PROCESS_INFORMATION created{};
    BOOL started = FALSE;
    DWORD error = 0;
    {
        // Where the handle list is not honoured (older wine), one inheritable pipe end at a time.
        std::lock_guard<std::mutex> hold(childCreation);
        HANDLE inherited[2] = {nullptr, nullptr}; // the pipe's end, the stop event
        if (DuplicateHandle(GetCurrentProcess(), writing, GetCurrentProcess(), &inherited[0], 0, TRUE,
                            DUPLICATE_SAME_ACCESS) != 0 &&
            DuplicateHandle(GetCurrentProcess(), stop, GetCurrentProcess(), &inherited[1], SYNCHRONIZE, TRUE,
                            0) != 0 &&
            UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                      sizeof inherited, nullptr, nullptr) != 0) {
            // An inherited handle keeps its value in the child.
            block +=
                WideOf(stopEventVariable) + L"=" +
                std::to_wstring(static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(inherited[1])));
            block += L'\0';
            block += L'\0';
            startup.lpAttributeList = attributes;
            startup.StartupInfo.hStdInput = nullptr;
            startup.StartupInfo.hStdOutput = inherited[0];
            startup.StartupInfo.hStdError = inherited[0];
            started = CreateProcessW(program.wstring().c_str(), line.data(), nullptr, nullptr, TRUE,
                                     CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT |
                                         EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED,
                                     block.data(), folder.empty() ? nullptr : folder.wstring().c_str(),
                                     &startup.StartupInfo, &created);
            error = GetLastError();
        } else {
            error = GetLastError();
        }
        for (HANDLE handle : inherited) {
            if (handle != nullptr) {
                CloseHandle(handle);
            }
        }
    }
    DeleteProcThreadAttributeList(attributes);
    CloseHandle(writing);
    if (started == 0) {
        CloseHandle(reading);
        CloseHandle(stop);
        reason = "CreateProcess failed, error " + std::to_string(error);
        return false;
    }
    // In a job of its own before it runs, so that whatever it starts ends with it; and with us, should
    // we end without ending it.
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job != nullptr) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        if (AssignProcessToJobObject(job, created.hProcess) == 0) {
            CloseHandle(job);
            job = nullptr;
        }
    }
    ResumeThread(created.hThread);
    CloseHandle(created.hThread);
    child.group = job == nullptr ? -1 : reinterpret_cast<intptr_t>(job);
    child.process = reinterpret_cast<intptr_t>(created.hProcess);
    child.output = reinterpret_cast<intptr_t>(reading);
    child.id = created.dwProcessId;
    child.stop = reinterpret_cast<intptr_t>(stop);
    return true;
}

size_t ReadChildOutput(const ChildProcess& child, char* buffer, size_t size) {
    DWORD got = 0;
    if (ReadFile(reinterpret_cast<HANDLE>(child.output), buffer, static_cast<DWORD>(size), &got, nullptr) ==
        0) {
        return 0;
    }
    return got;
}

void InterruptChild(const ChildProcess& child) {
    if (child.stop != -1) {
        SetEvent(reinterpret_cast<HANDLE>(child.stop));
    }
    // For a run that shares our console: a new process group has Ctrl-C disabled; Ctrl-Break reaches
    // it, and the tool takes it as Ctrl-C.
    GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, child.id);
}

void KillChild(const ChildProcess& child) {
    if (child.group != -1) {
        TerminateJobObject(reinterpret_cast<HANDLE>(child.group), 1);
    }
    TerminateProcess(reinterpret_cast<HANDLE>(child.process), 1);
}

void AwaitChildEnd(const ChildProcess& child) {
    WaitForSingleObject(reinterpret_cast<HANDLE>(child.process), INFINITE);
}

int WaitChild(ChildProcess& child) {
    HANDLE process = reinterpret_cast<HANDLE>(child.process);
    WaitForSingleObject(process, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(process, &status);
    CloseHandle(process);
    CloseHandle(reinterpret_cast<HANDLE>(child.output));
    if (child.group != -1) {
        CloseHandle(reinterpret_cast<HANDLE>(child.group));
    }
    if (child.stop != -1) {
        CloseHandle(reinterpret_cast<HANDLE>(child.stop));
    }
    child = ChildProcess{};
    return static_cast<int>(status);
}

// ---- The per-part record in a database

// From PostgreSQL's Windows installer (its bin folder), found as the bridge libraries are.
const char* const libpqLibraryName = "libpq.dll";

std::string ComputerName() {
    wchar_t name[256];
    DWORD length = 256;
    if (GetComputerNameExW(ComputerNameDnsHostname, name, &length) == 0) {
        return {};
    }
    return Utf8Of(name, static_cast<int>(length));
}

bool RandomBytes(void* buffer, size_t size) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    for (size_t i = 0; i < size; i += sizeof(unsigned int)) {
        unsigned int word = 0;
        if (rand_s(&word) != 0) {
            return false;
        }
        std::memcpy(bytes + i, &word, std::min(sizeof word, size - i));
    }
    return true;
}

FILE* OpenOwnRegularFile(const std::filesystem::path& path) {
    return ReadNoLink(path, FILE_SHARE_READ | FILE_SHARE_DELETE);
}

bool PrivateFolder(const std::filesystem::path& folder, std::string& why) {
    if (CreateDirectoryW(folder.c_str(), nullptr) == 0 && GetLastError() != ERROR_ALREADY_EXISTS) {
        why = ErrorText(GetLastError());
        return false;
    }
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        why = ErrorText(GetLastError());
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        why = "it is not a folder";
        return false;
    }
    return true;
}

SocketWait WaitForSocket(intptr_t socket, bool forWriting, uint32_t milliseconds,
                         unsigned interruptionsSeen) {
    // The console's handler runs on a thread of its own and wakes nothing: short slices of select see
    // an interruption within a twentieth of a second.
    const ULONGLONG end = GetTickCount64() + milliseconds;
    for (;;) {
        if (InterruptionCount() != interruptionsSeen) {
            return SocketWait::Interrupted;
        }
        const ULONGLONG now = GetTickCount64();
        if (now >= end) {
            return SocketWait::TimedOut;
        }
        const ULONGLONG slice = std::min<ULONGLONG>(end - now, 50);
        fd_set watched;
        FD_ZERO(&watched);
        FD_SET(static_cast<SOCKET>(socket), &watched);
        timeval wait{0, static_cast<long>(slice * 1000)};
        const int ready =
            select(0, forWriting ? nullptr : &watched, forWriting ? &watched : nullptr, nullptr, &wait);
        if (ready == SOCKET_ERROR) {
            return SocketWait::Failed;
        }
        if (ready > 0) {
            return SocketWait::Ready;
        }
    }
}

std::filesystem::path ProgramFolder() {
    std::wstring name(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (length == 0 || length >= name.size()) {
        return {};
    }
    name.resize(length);
    return std::filesystem::path(name).parent_path();
}

const char* const toolProgramName = "KORV47xx.exe";
const char* const simProgramName = "KORV47xx-sim.exe";

void PrepareListeningSocket(intptr_t socket) {
    BOOL yes = TRUE;
    setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&yes), sizeof yes);
}

void KeepSocketFromChildren(intptr_t socket) {
    SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
}

bool Ipv6Available() {
    const SOCKET probe = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (probe == INVALID_SOCKET) {
        return false;
    }
    closesocket(probe);
    return true;
}

bool OpenInBrowser(const std::filesystem::path& file) {
    return reinterpret_cast<intptr_t>(
               ShellExecuteW(nullptr, L"open", file.c_str(), nullptr, nullptr, SW_SHOWNORMAL)) > 32;
}

bool MakePrivateFolder(const std::filesystem::path& folder, std::string& reason) {
    if (CreateDirectoryW(folder.c_str(), nullptr) == 0 && GetLastError() != ERROR_ALREADY_EXISTS) {
        reason = "can't make the folder";
        return false;
    }
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        reason = "not a folder (a link or a file)";
        return false;
    }
    return true;
}

bool WritePrivateFile(const std::filesystem::path& path, const std::string& text) {
    uint8_t random[8] = {};
    if (!RandomBytes(random, sizeof random)) {
        return false;
    }
    std::wstring suffix = L".";
    for (uint8_t value : random) {
        suffix += L"0123456789abcdef"[value >> 4];
        suffix += L"0123456789abcdef"[value & 0xF];
    }
    const std::wstring fresh = path.wstring() + suffix;
    // A new file (CREATE_NEW: never one that is there, nor a link's target), shared with nobody while
    // it is written; its permissions are those of the user's own profile folder.
    HANDLE handle = CreateFileW(fresh.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD wrote = 0;
    const bool written =
        WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr) != 0 &&
        wrote == text.size();
    CloseHandle(handle);
    if (!written || MoveFileExW(fresh.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) == 0) {
        DeleteFileW(fresh.c_str());
        return false;
    }
    return true;
}

} // namespace platform
