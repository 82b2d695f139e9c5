// Everything that differs by operating system. One implementation file per OS.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace platform {

// Console attributes, Windows numbering: 11 light cyan (normal), 12 light red (error).
constexpr int colourNormal = 11;
constexpr int colourError = 12;

// Fetches consoleOut and makes stdout and stderr keep the order of what was printed. Also prepares the
// standard streams (below), notes the console as it was found and has RestoreConsole run at process exit.
void InitConsole();

// Run at start, before any file is opened (InitConsole does it). Linux: descriptors 0, 1 and 2 are
// opened on /dev/null where the caller closed them, so no file of ours takes their place and receives
// console text; SIGPIPE is ignored, so a reader that goes away only loses the text, never stops a
// command half-way. Windows: nothing to do, a write to a closed pipe fails without a signal and the C
// library keeps its first three descriptors for the standard streams.
void PrepareStandardStreams();

// Leaves the console as the run found it. Linux: the terminal's colour is reset when colours were
// written. Windows: the text attribute, the title and the output code page found at start come back.
// Registered by InitConsole to run at process exit, whatever path the run ends by; running it again
// is harmless.
void RestoreConsole();

// The command line as UTF-8 texts, the program first. Windows: read with the wide calls, so a name
// outside the ANSI code page arrives whole; Linux: argv as given.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

void SetTextColour(int attribute);
void SetConsoleTitleText(const wchar_t* title);

// The last line printed in the error colour, as console::NoteRedLine gives it; empty until one is noted.
void KeepRedLine(const std::string& line);
std::string LastRedLine();

void SleepMs(uint32_t milliseconds);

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

// Renames from over to, replacing an existing file in one step. False on failure.
bool MoveReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// The path of the file `name` in the folder of the file `file`: `file` up to, not including, its last
// folder separator, then one separator and `name`; `name` alone when `file` has no separator.
// Windows: the separators are "\" and "/", the join is "\". Linux: "/" only.
std::string PathBeside(const std::string& file, const char* name);

// A path text in UTF-8 (a command-line argument as CommandLineArguments gives it, or a path built from
// one) as a filesystem path. Linux: the bytes as they are. Never throws.
std::filesystem::path NarrowPath(const char* text);

// Interruptions: Ctrl-C, SIGINT, SIGTERM and SIGHUP (Windows: the console's Ctrl-C, Ctrl-Break and its
// closing) are noted instead of ending the process, so that a command can finish the EEPROM write
// sequence in progress and stop before its next step. A signal the process was started with ignored
// (nohup) stays ignored. Without restarting: a question that waits for its answer reads end of input.
// Windows: the stop event a console gave the run (stopEventVariable) is watched too, and noted as a
// Ctrl-C when it is set.
void CatchInterruptions();
// True once an interruption was noted.
bool InterruptRequested();
// Notes an interruption by its C signal number, as the handlers do; 0 forgets it (tests).
void NoteInterruption(int signal);
// The exit status of a run that stopped for the interruption noted: 128 + the signal on Linux (130 for
// SIGINT, 143 for SIGTERM), 1 on Windows.
int InterruptedStatus();
// How many interruptions were noted so far: a wait that must give way only to a new one (the record of
// a run that already stopped for one is still written) compares against the count it started with.
unsigned InterruptionCount();

// The bridge vendor's libraries by this system's file names. Linux: found by the system's normal
// search. Windows: in the program's own folder, then System32, and only then in each full-path folder
// on PATH in its order; never in the current folder. Where the FT4222 library carries the D2XX calls
// as well, the D2XX library is only the fallback for them.
extern const char* const ft4222LibraryName;
extern const char* const d2xxLibraryName;
extern const bool ft4222LibraryCarriesD2xx;

// A loaded shared library; null when loading failed.
using SharedLibrary = void*;

// Loads a shared library by its file name. On failure: null, and the system's reason in `reason`.
SharedLibrary LoadSharedLibrary(const char* name, std::string& reason);

// The address of an exported entry point; null when the library has none of that name.
void* FindSharedSymbol(SharedLibrary library, const char* name);

// ---- Saving a file that must never replace another, and the per-run log shared by stations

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

// The current time in UTC, ISO 8601 to the millisecond: "2024-03-05T14:07:09.123Z".
std::string UtcTimestamp();

// Nanoseconds of the computer's monotonic clock since it started: one clock for every process, so that
// what two runs did can be ordered, whatever the wall clock does meanwhile.
uint64_t MonotonicNanoseconds();

// How a user sets the log's variable in this system's shell, as -XH shows it (a line of the screen,
// its two blanks and line end included).
extern const char* const setLogVariableExample;

// ---- Runs side by side

// The separator of a list of paths in one variable: ":" on Linux, ";" on Windows.
extern const char pathListSeparator;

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

// ---- Linux i2c-dev adapters

// An I2C adapter as i2c-dev shows it: its node ("/dev/i2c-3") and its name
// (/sys/class/i2c-dev/i2c-3/name).
struct I2cAdapter {
    std::string node;
    std::string name;
};

// The i2c-dev adapters the system lists, by bus number. Windows: none.
std::vector<I2cAdapter> ListI2cAdapters();

// An adapter open for I2C transfers; noI2cBus when none.
using I2cBus = intptr_t;
inline constexpr I2cBus noI2cBus = -1;

// Why this system has no i2c-dev adapters at all (Windows); null where it has them.
extern const char* const i2cDevMissing;

// Opens an i2c-dev node for plain I2C transfers. noI2cBus, with the reason in `reason`, when the node
// does not exist, is not an i2c-dev node, cannot be opened (permission: what gives access) or its
// adapter offers no plain I2C transfers. Windows: always noI2cBus, for i2cDevMissing.
I2cBus OpenI2cBus(const std::string& node, std::string& reason);

// One transfer of `size` bytes to or from the 7-bit slave address: one message of one I2C_RDWR call.
// False when the adapter reports a failure (a slave that does not acknowledge among them).
bool I2cTransfer(I2cBus bus, uint16_t slave, bool read, uint8_t* buffer, uint16_t size);

// Whether a kernel driver holds the device at the 7-bit address (I2C_SLAVE answers EBUSY). I2C_RDWR
// would reach it all the same. Windows: never.
bool I2cAddressBusy(I2cBus bus, uint16_t slave);

void CloseI2cBus(I2cBus bus);

// ---- The per-part record in a database

// The PostgreSQL client library by this system's file name, loaded with LoadSharedLibrary.
extern const char* const libpqLibraryName;

// The computer's name as the network knows it (UTF-8); empty when it cannot be had.
std::string ComputerName();

// Fills the buffer from the system's source of random numbers. False when it cannot.
bool RandomBytes(void* buffer, size_t size);

// Opens an existing file for reading, binary, never through a link, and only a regular file (Linux:
// owned by the user running the program, so that nothing another user planted is read as ours).
FILE* OpenOwnRegularFile(const std::filesystem::path& path);

// Makes sure the folder is the user's alone, creating it (0700) when missing: a folder, never a link,
// owned by the user running the program and writable by no one else (Linux: no write bit for its group
// or others). Windows: a folder that is no reparse point; the per-user data folder it lies in keeps
// other users out. False with what is wrong in `why`.
bool PrivateFolder(const std::filesystem::path& folder, std::string& why);

enum class SocketWait { Ready, TimedOut, Interrupted, Failed };

// Waits at most `milliseconds` until the socket can be read (or written, `forWriting`), giving way at
// once to an interruption noted after the count `interruptionsSeen`, one that came before the call
// too. Ready may come without anything to read (another signal): the caller looks and waits again.
SocketWait WaitForSocket(intptr_t socket, bool forWriting, uint32_t milliseconds, unsigned interruptionsSeen);

// ---- Child processes (the station console's runs)

// Set to 1 in a run's environment by a program that reads the run's output from a pipe: the red lines
// are then marked there as on a terminal (ANSI colour sequences), whatever NO_COLOR says.
inline constexpr const char* redMarksVariable = "KORV47XX_RED_MARKS";

// Windows: the handle, in decimal, of an event the console's run inherits; set, the run stops as at a
// Ctrl-C. Ctrl-Break reaches a run only through a console both share, which a console started from a
// pipe (or under wine) does not give it. The console sets it for each run; nobody else should.
inline constexpr const char* stopEventVariable = "KORV47XX_STOP_EVENT";

// A child process with its standard output and standard error on one pipe.
struct ChildProcess {
    intptr_t process = -1; // Linux: the process id; Windows: its handle
    intptr_t output = -1;  // the pipe's reading end
    uint32_t id = 0;
    intptr_t group = -1; // Windows: the job object holding it and whatever it starts; Linux: unused
    intptr_t stop = -1;  // Windows: the event that asks it to stop (stopEventVariable); Linux: unused
};

// A variable of a child's environment: set to `value`, or left out when `remove`.
struct EnvironmentChange {
    std::string name;
    std::string value;
    bool remove = false;
};

// Starts `program` (no shell: the arguments reach it as they are) in `folder` with this process's
// environment changed as given, no standard input, and its output on the child's pipe. A process group
// of its own, so that a Ctrl-C at the console reaches only us, and we decide how each run ends. The
// child inherits its standard streams alone: none of our sockets, files or other children's pipes
// (Linux: every other descriptor closed before exec; Windows: a handle list of the pipe alone).
// False, with the system's reason, when it could not be started.
bool StartChild(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                const std::filesystem::path& folder, const std::vector<EnvironmentChange>& environment,
                ChildProcess& child, std::string& reason);
// Reads what the child wrote; 0 at the end of its output (or on a failure).
size_t ReadChildOutput(const ChildProcess& child, char* buffer, size_t size);
// Asks the child to stop as a Ctrl-C at its console would (Linux: SIGINT to its process group;
// Windows: its stop event, and Ctrl-Break to its process group), so that it ends through its own
// interruption path.
void InterruptChild(const ChildProcess& child);
// Ends the child at once, with whatever it started (Linux: its process group; Windows: its job).
void KillChild(const ChildProcess& child);
// Waits for the child's end without releasing it: until WaitChild, its id (Linux: its process group)
// stays its own, so InterruptChild and KillChild never reach another process meanwhile.
void AwaitChildEnd(const ChildProcess& child);
// Waits for the child's end and releases what it held: its exit status (128 + the signal that ended
// it, on Linux).
int WaitChild(ChildProcess& child);

// The folder of the running program; empty when it cannot be had.
std::filesystem::path ProgramFolder();
// The tool's and the simulator build's file names here.
extern const char* const toolProgramName;
extern const char* const simProgramName;
// A listening socket's options: the port stays ours alone while we listen (a second program asking for
// it is refused), and can be had again at once after we ended.
void PrepareListeningSocket(intptr_t socket);
// A socket that no child process inherits (the listening one and each accepted one: Asio opens them
// inheritable).
void KeepSocketFromChildren(intptr_t socket);
// Whether this system has IPv6 (so [::1] can be served).
bool Ipv6Available();
// Opens a local file (an HTML page) in the user's default browser without waiting for it (xdg-open,
// ShellExecute): only the file's name is on the opener's command line.
bool OpenInBrowser(const std::filesystem::path& file);

// A folder of the user's alone: made when missing (Linux: 0700 in the mkdir call), else kept only when
// it is a folder (no link) the user owns, then made 0700. Windows: made when missing, no link, and
// private by the user profile's own permissions. False, with the reason, otherwise.
bool MakePrivateFolder(const std::filesystem::path& folder, std::string& reason);
// Writes `text` as the whole of `path`, readable by its owner alone from the first moment: a new file
// under a name of its own in the same folder, created exclusively, 0600 in the open call and never
// through a link, then renamed over `path` (so a reader sees the old file or the new one whole).
bool WritePrivateFile(const std::filesystem::path& path, const std::string& text);

} // namespace platform
