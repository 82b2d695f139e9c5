// Opening files only when they are what they should be; paths and the user's folders.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace platform {

// The current user's roaming application-data folder (Linux: $XDG_DATA_HOME or ~/.local/share,
// created when missing, the folders made here 0700). Empty when it cannot be had.
std::filesystem::path UserDataFolder();

// The files a command reads and writes must be regular files, and opening them must never wait: a
// FIFO with nobody at its other end would block the run for ever (with the bridge open). A FIFO, a
// device or a folder at the path gives null, as a file that cannot be opened does.
// OpenRegularFile opens an existing file for reading, binary.
FILE* OpenRegularFile(const std::filesystem::path& path);
// Opens an existing file for reading, binary, never through a link (the last name of the path), and only
// a regular file, whoever owns it: a file on a share that others write.
FILE* OpenRegularFileNoLink(const std::filesystem::path& path);
// Creates or empties a text file for writing (Windows: by its wide path, CR LF line ends), never through
// a link: null unless what is at the path is, or becomes, a regular file with no other name and (Linux)
// owned by the user running the program, so that a folder someone else can write never makes us empty
// or write a file of theirs choosing.
FILE* CreateRegularTextFile(const std::filesystem::path& path);

// The size in bytes of an open file, as the system records it: nothing is read, so a huge or sparse
// file costs no time. False when it cannot be had.
bool OpenFileSize(FILE* file, uint64_t& size);

// The path an environment variable names; empty when it is unset or empty.
std::filesystem::path EnvironmentPath(const char* name);

// The path of the file `name` in the folder of the file `file`: `file` up to, not including, its last
// folder separator, then one separator and `name`; `name` alone when `file` has no separator.
// Windows: the separators are "\" and "/", the join is "\". Linux: "/" only.
std::string PathBeside(const std::string& file, const char* name);

// A path text in UTF-8 (a command-line argument as CommandLineArguments gives it, or a path built from
// one) as a filesystem path. Linux: the bytes as they are. Never throws.
std::filesystem::path NarrowPath(const char* text);

// Interruptions: Ctrl-C, SIGINT, SIGTERM and SIGHUP (Windows: the console's Ctrl-C, Ctrl-Break and its

// The separator of a list of paths in one variable: ":" on Linux, ";" on Windows.
extern const char pathListSeparator;

// Opens an existing file for reading, binary, never through a link, and only a regular file (Linux:
// owned by the user running the program, so that nothing another user planted is read as ours).
FILE* OpenOwnRegularFile(const std::filesystem::path& path);

// Makes sure the folder is the user's alone, creating it (0700) when missing: a folder, never a link,
// owned by the user running the program and writable by no one else (Linux: no write bit for its group
// or others). Windows: a folder that is no reparse point; the per-user data folder it lies in keeps
// other users out. False with what is wrong in `why`.
bool PrivateFolder(const std::filesystem::path& folder, std::string& why);

} // namespace platform
