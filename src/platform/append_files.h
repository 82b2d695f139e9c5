// The per-run log shared by stations: files that several programs append lines to.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace platform {

// A file open for appending (Linux: a descriptor, Windows: a handle); noAppendFile when none.
using AppendFile = intptr_t;
inline constexpr AppendFile noAppendFile = -1;

// Opens the file for appending, creating it when missing (`created` then says so, decided by the
// system in one step, so one program alone creates it). Never through a link, and only a regular file
// (Windows: a file on a disk, never a device such as NUL or COM1); a FIFO is not waited on. noAppendFile
// when it cannot be opened for writing; `reason` then says why (the system's words, or what the file is).
AppendFile OpenAppendFile(const std::filesystem::path& path, bool& created, std::string& reason);
inline AppendFile OpenAppendFile(const std::filesystem::path& path, bool& created) {
    std::string ignored;
    return OpenAppendFile(path, created, ignored);
}

// Appends the line and this system's line end (Windows CR LF) in one write call, at the end of the file
// as it is then, so that the lines of several programs appending to one file never mix. False when
// the line was not written whole.
bool AppendLine(AppendFile file, const std::string& line);

void CloseAppendFile(AppendFile file);

// Creates the file for appending, exclusively: never over a file or a link already at the path, and
// (Linux) readable and writable by its owner alone from the open call on; Windows: it takes its folder's
// permissions. Others may read it while it is open. noAppendFile, with the reason, when something is
// at the path or the file cannot be made.
AppendFile CreateAppendFile(const std::filesystem::path& path, std::string& reason);

// How a user sets the log's variable in this system's shell, as -XH shows it (a line of the screen,
// its two blanks and line end included).
extern const char* const setLogVariableExample;

} // namespace platform
