#include "platform/append_files.h"
#include "platform/windows_common.h"

#include <windows.h>

namespace platform {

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

const char* const setLogVariableExample = "  set KORV47XX_LOG=D:\\MyFolder\\MyLog.csv\n";

} // namespace platform
