#include "platform/clock.h"
#include "platform/locks.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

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

} // namespace platform
