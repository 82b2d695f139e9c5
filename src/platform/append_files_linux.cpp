#include "platform/append_files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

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

const char* const setLogVariableExample = "  export KORV47XX_LOG=/home/me/MyLog.csv\n";

} // namespace platform
