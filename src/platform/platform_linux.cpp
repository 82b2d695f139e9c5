#include "platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

// The terminal that shows our colours: stdout if it is one, else stderr; -1 when neither is.
int consoleOut = -1;
// A colour went to the terminal: the run must end with the terminal's colour reset.
bool colourWritten = false;
bool restoreRegistered = false;
// The red lines go to a pipe that a station reads (redMarksVariable).
bool redMarks = false;
// The last red line, for the run's reason.
std::string lastRedLine;

bool ColourWanted() {
    const char* noColour = std::getenv("NO_COLOR");
    return consoleOut >= 0 && (redMarks || noColour == nullptr || noColour[0] == '\0');
}

void WriteToConsole(const char* text) {
    // Flush first so the escape lands between the texts it belongs to.
    std::fflush(stdout);
    std::fflush(stderr);
    FILE* stream = consoleOut == 1 ? stdout : stderr;
    std::fputs(text, stream);
    std::fflush(stream);
}

} // namespace

void InitConsole() {
    PrepareStandardStreams();
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    consoleOut = isatty(1) ? 1 : (isatty(2) ? 2 : -1);
    const char* marks = std::getenv(redMarksVariable);
    redMarks = consoleOut < 0 && marks != nullptr && std::strcmp(marks, "1") == 0;
    if (redMarks) {
        consoleOut = 1;
    }
    if (!restoreRegistered) {
        restoreRegistered = std::atexit(RestoreConsole) == 0;
    }
}

void PrepareStandardStreams() {
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // The lower ones are open by now, so open gives this one.
        const int opened = open("/dev/null", O_RDWR);
        if (opened > descriptor) {
            dup2(opened, descriptor);
            close(opened);
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
}

void RestoreConsole() {
    if (!colourWritten) {
        return;
    }
    WriteToConsole("\033[0m");
    colourWritten = false;
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void SetTextColour(int attribute) {
    if (!ColourWanted()) {
        return;
    }
    WriteToConsole(attribute == colourError ? "\033[91m" : "\033[96m");
    colourWritten = true;
}

void KeepRedLine(const std::string& line) {
    lastRedLine = line;
}

std::string LastRedLine() {
    return lastRedLine;
}

void SetConsoleTitleText(const wchar_t* title) {
    if (!ColourWanted()) {
        return;
    }
    std::string text = "\033]0;";
    for (const wchar_t* c = title; *c != L'\0'; ++c) {
        text += static_cast<char>(*c < 0x80 ? *c : '?');
    }
    text += "\007";
    WriteToConsole(text.c_str());
}

void SleepMs(uint32_t milliseconds) {
    timespec wait{static_cast<time_t>(milliseconds / 1000),
                  static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

std::filesystem::path UserDataFolder() {
    std::filesystem::path folder;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        folder = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] == '\0') {
            return {};
        }
        folder = std::filesystem::path(home) / ".local" / "share";
    }
    // Each missing folder 0700, as the XDG base directory rules ask.
    std::filesystem::path made;
    for (const auto& part : folder) {
        made /= part;
        mkdir(made.c_str(), 0700);
    }
    return folder;
}

namespace {

// Opened without waiting (a FIFO's open would wait for its other end), then kept only when what was
// opened is a regular file: no window between a check and the open.
int OpenRegularDescriptor(const std::filesystem::path& path, int flags) {
    const int descriptor = open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        return -1;
    }
    struct stat status {};
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(descriptor);
        return -1;
    }
    fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    return descriptor;
}

FILE* StreamOf(int descriptor, const char* mode) {
    if (descriptor < 0) {
        return nullptr;
    }
    FILE* file = fdopen(descriptor, mode);
    if (file == nullptr) {
        close(descriptor);
    }
    return file;
}

} // namespace

FILE* OpenRegularFile(const std::filesystem::path& path) {
    return StreamOf(OpenRegularDescriptor(path, O_RDONLY), "rb");
}

FILE* OpenRegularFileNoLink(const std::filesystem::path& path) {
    return StreamOf(OpenRegularDescriptor(path, O_RDONLY | O_NOFOLLOW), "rb");
}

FILE* CreateRegularTextFile(const std::filesystem::path& path) {
    const int descriptor = OpenRegularDescriptor(path, O_WRONLY | O_CREAT | O_NOFOLLOW);
    if (descriptor < 0) {
        return nullptr;
    }
    // A second name (a hard link planted in a folder of someone else's) or another owner means the
    // file is not ours to empty. Emptied only once that is known.
    struct stat status {};
    if (fstat(descriptor, &status) != 0 || status.st_nlink != 1 || status.st_uid != geteuid() ||
        ftruncate(descriptor, 0) != 0) {
        close(descriptor);
        return nullptr;
    }
    return StreamOf(descriptor, "w");
}

bool OpenFileSize(FILE* file, uint64_t& size) {
    struct stat status {};
    if (fstat(fileno(file), &status) != 0 || status.st_size < 0) {
        return false;
    }
    size = static_cast<uint64_t>(status.st_size);
    return true;
}

std::filesystem::path EnvironmentPath(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::filesystem::path() : std::filesystem::path(value);
}

bool MoveReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

std::string PathBeside(const std::string& file, const char* name) {
    const std::string::size_type cut = file.rfind('/');
    if (cut == std::string::npos) {
        return name;
    }
    return file.substr(0, cut) + "/" + name;
}

std::filesystem::path NarrowPath(const char* text) {
    return std::filesystem::path(text);
}

namespace {

// The signal that asked the run to stop; 0: none. Written by the signal handler.
volatile std::sig_atomic_t interruptSignal = 0;
volatile std::sig_atomic_t interruptCount = 0;

void OnInterruptSignal(int signal) {
    NoteInterruption(signal);
}

} // namespace

void CatchInterruptions() {
    struct sigaction action {};
    action.sa_handler = OnInterruptSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a read waiting for an answer ends
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction previous {};
        if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) {
            continue;
        }
        sigaction(signal, &action, nullptr);
    }
}

bool InterruptRequested() {
    return interruptSignal != 0;
}

void NoteInterruption(int signal) {
    interruptSignal = signal;
    if (signal != 0) {
        interruptCount = interruptCount + 1;
    }
}

unsigned InterruptionCount() {
    return static_cast<unsigned>(interruptCount);
}

int InterruptedStatus() {
    return 128 + interruptSignal;
}

#ifdef __APPLE__
const char* const ft4222LibraryName = "libft4222.dylib";
const char* const d2xxLibraryName = "libftd2xx.dylib";
#else
const char* const ft4222LibraryName = "libft4222.so";
const char* const d2xxLibraryName = "libftd2xx.so";
#endif
// The vendor links the D2XX calls into its FT4222 library here.
const bool ft4222LibraryCarriesD2xx = true;

SharedLibrary LoadSharedLibrary(const char* name, std::string& reason) {
    void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* error = dlerror();
        reason = error != nullptr ? error : "unknown error";
    }
    return library;
}

void* FindSharedSymbol(SharedLibrary library, const char* name) {
    return dlsym(library, name);
}

// ---- Saving without replacing, and the per-run log

namespace {

FileError ErrnoError(int error) {
    return {std::strerror(error), error == EACCES || error == EPERM || error == EROFS};
}

} // namespace

FILE* CreateTemporaryBeside(const std::filesystem::path& target, std::filesystem::path& temporary,
                            FileError& error) {
    temporary.clear();
    for (int n = 0; n < 100; ++n) {
        uint64_t random = 0;
        if (getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
            error = ErrnoError(errno);
            return nullptr;
        }
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(random));
        std::string name = target.string();
        name += suffix;
        // O_EXCL: a link or any other file already at the name is never opened.
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) {
                continue;
            }
            error = ErrnoError(errno);
            return nullptr;
        }
        FILE* file = fdopen(fd, "w");
        if (file == nullptr) {
            error = ErrnoError(errno);
            close(fd);
            unlink(name.c_str());
            return nullptr;
        }
        temporary = name;
        return file;
    }
    error = ErrnoError(EEXIST);
    return nullptr;
}

bool CloseDurably(FILE* file) {
    const bool written = std::fflush(file) == 0 && fsync(fileno(file)) == 0;
    return std::fclose(file) == 0 && written;
}

NoReplaceMove MoveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    // link() never gives a name that exists; the second name is dropped once the first holds the file.
    if (link(from.c_str(), to.c_str()) == 0) {
        unlink(from.c_str());
        return NoReplaceMove::Moved;
    }
    if (errno == EEXIST) {
        return NoReplaceMove::TargetExists;
    }
#ifdef RENAME_NOREPLACE
    // Filesystems without hard links (FAT on a USB stick) may still rename without replacing.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return NoReplaceMove::Moved;
    }
    if (errno == EEXIST) {
        return NoReplaceMove::TargetExists;
    }
#endif
    return NoReplaceMove::Failed;
}

AppendFile OpenAppendFile(const std::filesystem::path& path, bool& created, std::string& reason) {
    const int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW;
    // Twice: the file may be removed between the two opens.
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = open(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
        created = fd >= 0;
        if (fd < 0 && errno == EEXIST) {
            fd = open(path.c_str(), flags);
        }
        if (fd >= 0) {
            // A FIFO, a device or a socket is no record: only a regular file is kept. A second name is
            // a file of someone's linked in by another user, whose lines would land in it.
            struct stat status {};
            if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1) {
                close(fd);
                reason = status.st_nlink > 1 ? "a hard link, the file has another name" : "not a plain file";
                return noAppendFile;
            }
            // Non-blocking only so that the open does not wait for a FIFO's reader.
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        if (errno != ENOENT) {
            break;
        }
    }
    // O_NOFOLLOW's ELOOP would read as a loop of links.
    reason = errno == ELOOP ? "a link, never written through" : std::strerror(errno);
    return noAppendFile;
}

bool AppendLine(AppendFile file, const std::string& line) {
    const std::string text = line + "\n";
    ssize_t written;
    do {
        written = write(static_cast<int>(file), text.data(), text.size());
    } while (written < 0 && errno == EINTR);
    return written == static_cast<ssize_t>(text.size());
}

AppendFile CreateAppendFile(const std::filesystem::path& path, std::string& reason) {
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_CREAT | O_EXCL | O_NOFOLLOW,
                        S_IRUSR | S_IWUSR);
    if (fd < 0) {
        reason = std::strerror(errno);
        return noAppendFile;
    }
    return fd;
}

void CloseAppendFile(AppendFile file) {
    if (file != noAppendFile) {
        close(static_cast<int>(file));
    }
}

std::string UtcTimestamp() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm utc{};
    gmtime_r(&now.tv_sec, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    char millis[16];
    std::snprintf(millis, sizeof millis, ".%03dZ", static_cast<int>(now.tv_nsec / 1000000 % 1000));
    return std::string(text) + millis;
}

uint64_t MonotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

const char* const setLogVariableExample = "  export KORV47XX_LOG=/home/me/MyLog.csv\n";

const char pathListSeparator = ':';

FileLock TryLockFile(const std::filesystem::path& path, std::string& unopened) {
    unopened.clear();
    const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    int fd = open(path.c_str(), flags | O_CREAT | O_EXCL, 0644);
    const bool created = fd >= 0;
    if (fd < 0 && errno == EEXIST) {
        fd = open(path.c_str(), flags);
    }
    if (fd < 0) {
        unopened = std::strerror(errno);
        return noFileLock;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        unopened = "not a regular file";
        close(fd);
        return noFileLock;
    }
    // A umask of 077 would leave the board's other users unable to open it.
    if (created) {
        fchmod(fd, 0644);
    }
    // A holder holds the lock alone; a look shares it for a moment, which the holder waits out
    // instead of failing. So only another holder makes the try fail.
    for (int tries = 0; flock(fd, LOCK_EX | LOCK_NB) != 0; ++tries) {
        if (tries == lockTriesPastLooks || flock(fd, LOCK_SH | LOCK_NB) != 0) {
            close(fd);
            return noFileLock;
        }
        flock(fd, LOCK_UN);
        SleepMs(1);
    }
    return fd;
}

bool IsFileLocked(const std::filesystem::path& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    struct stat status {};
    const bool locked =
        fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && flock(fd, LOCK_SH | LOCK_NB) != 0;
    close(fd); // a shared lock taken goes with it
    return locked;
}

void UnlockFile(FileLock lock) {
    if (lock != noFileLock) {
        close(static_cast<int>(lock)); // the lock goes with the descriptor
    }
}

// ---- i2c-dev

namespace {

// The character devices of i2c-dev (Documentation/admin-guide/devices.txt).
constexpr unsigned i2cDevMajor = 89;

// A short sysfs attribute, its line end removed; empty when it cannot be read.
std::string ReadAttribute(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return {};
    }
    char text[256];
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    std::string value(text, got > 0 ? static_cast<size_t>(got) : 0);
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) {
        value.pop_back();
    }
    return value;
}

} // namespace

std::vector<I2cAdapter> ListI2cAdapters() {
    const char* const classFolder = "/sys/class/i2c-dev";
    std::vector<std::pair<unsigned long, I2cAdapter>> found;
    DIR* folder = opendir(classFolder);
    if (folder == nullptr) {
        return {};
    }
    while (const dirent* entry = readdir(folder)) {
        const char* digits = entry->d_name + 4;
        if (std::strncmp(entry->d_name, "i2c-", 4) != 0 || *digits == '\0' ||
            std::strspn(digits, "0123456789") != std::strlen(digits) || std::strlen(digits) > 6) {
            continue;
        }
        I2cAdapter adapter{std::string("/dev/") + entry->d_name,
                           ReadAttribute(std::string(classFolder) + "/" + entry->d_name + "/name")};
        found.emplace_back(std::stoul(digits), adapter);
    }
    closedir(folder);
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<I2cAdapter> adapters;
    for (auto& entry : found) {
        adapters.push_back(entry.second);
    }
    return adapters;
}

const char* const i2cDevMissing = nullptr;

I2cBus OpenI2cBus(const std::string& node, std::string& reason) {
    struct stat status {};
    if (stat(node.c_str(), &status) != 0) {
        reason = std::strerror(errno);
        return noI2cBus;
    }
    if (!S_ISCHR(status.st_mode) || major(status.st_rdev) != i2cDevMajor) {
        reason = "not an i2c-dev node";
        return noI2cBus;
    }
    // Non-blocking and never our controlling terminal: a node swapped after the check (a serial port)
    // must not act on the open alone.
    const int fd = open(node.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        reason = std::strerror(error);
        if (error == EACCES || error == EPERM) {
            reason += " (the i2c group, or a udev rule for the adapter, gives access)";
        }
        return noI2cBus;
    }
    // Only the node that was checked is kept: nothing is sent to another file put in its place.
    struct stat opened {};
    if (fstat(fd, &opened) != 0 || opened.st_dev != status.st_dev || opened.st_ino != status.st_ino) {
        reason = "the node changed while it was opened";
        close(fd);
        return noI2cBus;
    }
    unsigned long functions = 0;
    if (ioctl(fd, I2C_FUNCS, &functions) != 0) {
        reason = std::string("I2C_FUNCS: ") + std::strerror(errno);
        close(fd);
        return noI2cBus;
    }
    if ((functions & I2C_FUNC_I2C) == 0) {
        reason = "the adapter offers no plain I2C transfers (I2C_FUNC_I2C), only SMBus";
        close(fd);
        return noI2cBus;
    }
    return fd;
}

bool I2cTransfer(I2cBus bus, uint16_t slave, bool read, uint8_t* buffer, uint16_t size) {
    i2c_msg message{};
    message.addr = slave;
    message.flags = read ? I2C_M_RD : 0;
    message.len = size;
    message.buf = buffer;
    i2c_rdwr_ioctl_data transfer{&message, 1};
    return ioctl(static_cast<int>(bus), I2C_RDWR, &transfer) == 1;
}

bool I2cAddressBusy(I2cBus bus, uint16_t slave) {
    return ioctl(static_cast<int>(bus), I2C_SLAVE, static_cast<unsigned long>(slave)) != 0 && errno == EBUSY;
}

void CloseI2cBus(I2cBus bus) {
    if (bus != noI2cBus) {
        close(static_cast<int>(bus));
    }
}

// ---- The per-part record in a database

// Debian's libpq5; the name the library's ABI carries, so a development package is not needed.
const char* const libpqLibraryName = "libpq.so.5";

std::string ComputerName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) {
        return {};
    }
    return name;
}

bool RandomBytes(void* buffer, size_t size) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        const ssize_t got = getrandom(bytes, size, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        bytes += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

FILE* OpenOwnRegularFile(const std::filesystem::path& path) {
    const int descriptor = OpenRegularDescriptor(path, O_RDONLY | O_NOFOLLOW);
    struct stat status {};
    if (descriptor >= 0 && (fstat(descriptor, &status) != 0 || status.st_uid != geteuid())) {
        close(descriptor);
        return nullptr;
    }
    return StreamOf(descriptor, "rb");
}

bool PrivateFolder(const std::filesystem::path& folder, std::string& why) {
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        why = std::strerror(errno);
        return false;
    }
    // Looked at through a descriptor of the folder itself, never through a link.
    const int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat status {};
    const bool looked = descriptor >= 0 && fstat(descriptor, &status) == 0;
    const int error = errno;
    if (descriptor >= 0) {
        close(descriptor);
    }
    if (!looked) {
        why = error == ENOTDIR || error == ELOOP ? "it is not a folder" : std::strerror(error);
        return false;
    }
    if (status.st_uid != geteuid()) {
        why = "it belongs to another user (uid " + std::to_string(status.st_uid) + ")";
        return false;
    }
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
        why = std::string("others may write it (mode ") + mode + ")";
        return false;
    }
    return true;
}

SocketWait WaitForSocket(intptr_t socket, bool forWriting, uint32_t milliseconds,
                         unsigned interruptionsSeen) {
    // The interrupting signals stay blocked between the look at the count and the wait, and ppoll
    // unblocks them atomically: one that comes in between still ends the wait.
    sigset_t interrupting;
    sigset_t previous;
    sigemptyset(&interrupting);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&interrupting, signal);
    }
    pthread_sigmask(SIG_BLOCK, &interrupting, &previous);
    if (InterruptionCount() != interruptionsSeen) {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return SocketWait::Interrupted;
    }
    pollfd watched{static_cast<int>(socket), static_cast<short>(forWriting ? POLLOUT : POLLIN), 0};
    const timespec wait{static_cast<time_t>(milliseconds / 1000),
                        static_cast<long>(milliseconds % 1000) * 1000000L};
    const int ready = ppoll(&watched, 1, &wait, &previous);
    const int error = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (InterruptionCount() != interruptionsSeen) {
        return SocketWait::Interrupted;
    }
    if (ready > 0 || (ready < 0 && error == EINTR)) {
        return SocketWait::Ready;
    }
    return ready == 0 ? SocketWait::TimedOut : SocketWait::Failed;
}

// ---- Child processes

extern "C" char** environ;

bool StartChild(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                const std::filesystem::path& folder, const std::vector<EnvironmentChange>& environment,
                ChildProcess& child, std::string& reason) {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable = *entry;
        const bool changed =
            std::any_of(environment.begin(), environment.end(), [&](const EnvironmentChange& c) {
                return variable.size() > c.name.size() && variable.compare(0, c.name.size(), c.name) == 0 &&
                       variable[c.name.size()] == '=';
            });
        if (!changed) {
            variables.push_back(variable);
        }
    }
    for (const EnvironmentChange& change : environment) {
        if (!change.remove) {
            variables.push_back(change.name + "=" + change.value);
        }
    }
    std::vector<char*> envp;
    for (std::string& variable : variables) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> args{program.string()};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : args) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 2);
    if (!folder.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    }
    // Whatever a library opened without O_CLOEXEC (the HTTP server's sockets) stays ours.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Signals we ignore (nohup, SIGPIPE) stay ignored in a child unless reset, and the tool keeps an
    // ignored interruption ignored: Stop would not reach it.
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        sigaddset(&defaults, signal);
    }
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(ends[1]);
    if (failed != 0) {
        close(ends[0]);
        reason = std::strerror(failed);
        return false;
    }
    child.process = pid;
    child.output = ends[0];
    child.id = static_cast<uint32_t>(pid);
    return true;
}

size_t ReadChildOutput(const ChildProcess& child, char* buffer, size_t size) {
    for (;;) {
        const ssize_t got = read(static_cast<int>(child.output), buffer, size);
        if (got >= 0) {
            return static_cast<size_t>(got);
        }
        if (errno != EINTR) {
            return 0;
        }
    }
}

// To its process group, as a terminal sends Ctrl-C: whatever the run started goes too, and no process
// of its keeps the output pipe open.
void InterruptChild(const ChildProcess& child) {
    if (child.process > 0) {
        kill(-static_cast<pid_t>(child.process), SIGINT);
    }
}

void KillChild(const ChildProcess& child) {
    if (child.process > 0) {
        kill(-static_cast<pid_t>(child.process), SIGKILL);
    }
}

void AwaitChildEnd(const ChildProcess& child) {
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(child.process), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
}

int WaitChild(ChildProcess& child) {
    int status = 0;
    while (waitpid(static_cast<pid_t>(child.process), &status, 0) < 0 && errno == EINTR) {
    }
    if (child.output >= 0) {
        close(static_cast<int>(child.output));
    }
    child = ChildProcess{};
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}

std::filesystem::path ProgramFolder() {
    std::error_code failure;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", failure);
    return failure ? std::filesystem::path{} : self.parent_path();
}

const char* const toolProgramName = "korv47xx";
const char* const simProgramName = "korv47xx-sim";

void PrepareListeningSocket(intptr_t socket) {
    int yes = 1;
    setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

void KeepSocketFromChildren(intptr_t socket) {
    const int descriptor = static_cast<int>(socket);
    fcntl(descriptor, F_SETFD, fcntl(descriptor, F_GETFD) | FD_CLOEXEC);
}

bool Ipv6Available() {
    const int probe = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        return false;
    }
    close(probe);
    return true;
}

bool OpenInBrowser(const std::filesystem::path& file) {
    ChildProcess browser;
    std::string reason;
    if (!StartChild("/usr/bin/xdg-open", {file.string()}, {}, {}, browser, reason)) {
        return false;
    }
    // xdg-open ends once the browser runs; nobody waits for it but this thread.
    std::thread([browser]() mutable {
        char buffer[256];
        while (ReadChildOutput(browser, buffer, sizeof buffer) > 0) {
        }
        WaitChild(browser);
    }).detach();
    return true;
}

bool MakePrivateFolder(const std::filesystem::path& folder, std::string& reason) {
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        reason = std::strerror(errno);
        return false;
    }
    // Opened as it is, never through a link, and checked by what was opened.
    const int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        reason =
            errno == ELOOP || errno == ENOTDIR ? "not a folder (a link or a file)" : std::strerror(errno);
        return false;
    }
    struct stat status {};
    bool ours = fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == geteuid();
    if (!ours) {
        reason = "another user's folder";
    } else if ((status.st_mode & 07777) != 0700 && fchmod(descriptor, 0700) != 0) {
        reason = std::strerror(errno);
        ours = false;
    }
    close(descriptor);
    return ours;
}

bool WritePrivateFile(const std::filesystem::path& path, const std::string& text) {
    uint8_t random[8] = {};
    if (!RandomBytes(random, sizeof random)) {
        return false;
    }
    std::string suffix = ".";
    for (uint8_t value : random) {
        suffix += "0123456789abcdef"[value >> 4];
        suffix += "0123456789abcdef"[value & 0xF];
    }
    const std::filesystem::path fresh = path.string() + suffix;
    const int descriptor = open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        return false;
    }
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = write(descriptor, text.data() + done, text.size() - done);
        if (wrote <= 0) {
            break;
        }
        done += static_cast<size_t>(wrote);
    }
    // The umask may take rights away, never add them: 0600 from the open on.
    const bool written = done == text.size() && close(descriptor) == 0;
    if (!written || std::rename(fresh.c_str(), path.c_str()) != 0) {
        unlink(fresh.c_str());
        return false;
    }
    return true;
}

} // namespace platform
