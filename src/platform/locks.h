// Runs side by side: a file lock per board.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace platform {

// A lock on a file that one program at a time holds, until it unlocks it or ends.
using FileLock = intptr_t;
inline constexpr FileLock noFileLock = -1;
// How many times, a millisecond or more apart, a try waits out looks that keep the lock shared (each
// takes microseconds).
inline constexpr int lockTriesPastLooks = 2000;

// Takes the lock of the file `path` without waiting, on a descriptor opened for reading only: a file
// another user created serves as well. Created when missing, readable by every user (Linux: whatever
// the umask); never through a link, only a regular file. noFileLock when another program holds the
// lock, or, with the reason in `unopened` (else left empty), when the file cannot be opened.
// IsFileLocked never gets in its way: TryLockFile fails only for another holder.
FileLock TryLockFile(const std::filesystem::path& path, std::string& unopened);
void UnlockFile(FileLock lock);
// Whether another program holds the lock of `path`, looked at without taking it; false when the file is
// not there or cannot be opened.
bool IsFileLocked(const std::filesystem::path& path);

} // namespace platform
