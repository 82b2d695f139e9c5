#include "platform/files.h"
#include "platform/windows_common.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <string>

// windows.h comes before the other Windows headers.
#include <windows.h>

#include <shlobj.h>

namespace platform {

std::filesystem::path UserDataFolder() {
    wchar_t folder[MAX_PATH];
    if (SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, folder) != S_OK) {
        return {};
    }
    return std::filesystem::path(folder);
}

namespace {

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

const char pathListSeparator = ';';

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

} // namespace platform
