// Saving a file that must never replace another, and replacing one in one step.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace platform {

// Renames from over to, replacing an existing file in one step. False on failure.
bool MoveReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Why a file could not be created: the system's reason in its own words (UTF-8, one line), and whether
// the folder refuses new files to this user (Linux: EACCES, EPERM, EROFS; Windows: access denied, a
// write-protected medium), which another folder may not.
struct FileError {
    std::string reason;
    bool folderDenied = false;
};

// A new, empty file beside `target` (same folder, named after it: "<target>.<16 random hexadecimal
// digits>.tmp"), created exclusively, so never through a link or over a file someone planted, and
// only on a disk (Windows: a `target` that names a device, such as NUL or COM1, is refused), open for
// writing text (Windows: CR LF line ends). Null when it cannot be created; `temporary` then names
// nothing and `error` says why.
FILE* CreateTemporaryBeside(const std::filesystem::path& target, std::filesystem::path& temporary,
                            FileError& error);
inline FILE* CreateTemporaryBeside(const std::filesystem::path& target, std::filesystem::path& temporary) {
    FileError ignored;
    return CreateTemporaryBeside(target, temporary, ignored);
}

// Writes the file's content through to the disk and closes it. False when anything failed (the file
// is closed all the same).
bool CloseDurably(FILE* file);

enum class NoReplaceMove { Moved, TargetExists, Failed };

// Gives the file `from` the name `to` in one step unless `to` exists; nothing is ever replaced, even
// when another program creates `to` meanwhile. Unless Moved, `from` is left as it was.
NoReplaceMove MoveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace platform
