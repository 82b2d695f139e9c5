#include "platform/saving.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace platform {

bool MoveReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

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

} // namespace platform
