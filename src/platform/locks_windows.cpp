#include "platform/clock.h"
#include "platform/locks.h"
#include "platform/windows_common.h"

#include <windows.h>

namespace platform {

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

} // namespace platform
