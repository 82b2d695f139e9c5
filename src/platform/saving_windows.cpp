#include "platform/saving.h"
#include "platform/windows_common.h"

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <io.h>

#include <windows.h>

namespace platform {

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

} // namespace platform
