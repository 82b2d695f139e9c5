/*
 * Makes a private folder and writes private files on Windows. It sets no permissions of its own:
 * the ones inherited from the user's profile apply. MakePrivateFolder accepts a new or existing
 * entry only when its attributes show a directory that is not a reparse point. WritePrivateFile
 * writes a new file with a random suffix and moves it over the target.
 */
#include "platform/random.h"
#include "platform/station/private_files.h"

#include <cstdint>

#include <windows.h>

namespace platform {

bool MakePrivateFolder(const std::filesystem::path& folder, std::string& reason) {
    // ERROR_ALREADY_EXISTS is let through; the attribute check below decides whether the entry may
    // be used.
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
    // A dot and sixteen hexadecimal digits from eight random bytes; CREATE_NEW fails rather than
    // reuse a file of that name.
    const std::wstring fresh = path.wstring() + suffix;
    // A new file (CREATE_NEW: never one that is there, nor a link's target), shared with nobody while
    // it is written; its permissions are those of the user's own profile folder.
    HANDLE handle = CreateFileW(fresh.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD wrote = 0;
    // One WriteFile call; writing fewer bytes than the text holds counts as a failure.
    const bool written =
        WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr) != 0 &&
        wrote == text.size();
    CloseHandle(handle);
    // MOVEFILE_REPLACE_EXISTING lets the move replace an existing target; on any failure the new
    // file is deleted.
    if (!written || MoveFileExW(fresh.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) == 0) {
        DeleteFileW(fresh.c_str());
        return false;
    }
    return true;
}

} // namespace platform
