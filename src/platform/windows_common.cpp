/*
 * Holds helpers for the Windows platform code: wide text to UTF-8, system error messages on one
 * line, a check that a handle is a plain disk file, and a C stdio stream on a Win32 handle.
 * ErrorText builds on Utf8Of, and TextStreamOf is StreamOf with write-only text flags.
 */
#include "platform/windows_common.h"

#include <fcntl.h>
#include <io.h>
#include <string>

namespace platform {

std::string Utf8Of(const wchar_t* text, int length) {
    // The first call, with no buffer, returns the byte count needed, and the second fills the
    // string. A failed conversion gives size 0 and an empty string.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text, length, narrow.data(), size, nullptr, nullptr);
    }
    return narrow;
}

std::string ErrorText(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string narrow = length > 0 ? Utf8Of(text, static_cast<int>(length)) : std::string();
    // LocalFree releases the buffer that FORMAT_MESSAGE_ALLOCATE_BUFFER had FormatMessageW
    // allocate.
    LocalFree(text);
    // The system's texts end in a line end, which would break our one-line message.
    while (!narrow.empty() && (narrow.back() == '\n' || narrow.back() == '\r' || narrow.back() == ' ')) {
        narrow.pop_back();
    }
    // An error the system has no text for comes out as, for example, "error 12345".
    if (narrow.empty()) {
        narrow = "error " + std::to_string(error);
    }
    return narrow;
}

bool IsPlainDiskFile(HANDLE handle, bool oneNameOnly) {
    BY_HANDLE_FILE_INFORMATION information{};
    // Directories and reparse points are both refused. nNumberOfLinks counts hard links, so
    // `oneNameOnly` refuses a file that has a second name.
    return GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &information) != 0 &&
           (information.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0 &&
           (!oneNameOnly || information.nNumberOfLinks == 1);
}

FILE* StreamOf(HANDLE handle, int flags, const char* mode) {
    // The handle is closed here when _open_osfhandle fails. Once it succeeds, the descriptor owns
    // the handle, so _close after a failed _fdopen closes the handle too.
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

FILE* TextStreamOf(HANDLE handle) {
    return StreamOf(handle, _O_WRONLY | _O_TEXT, "w");
}

} // namespace platform
