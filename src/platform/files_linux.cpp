#include "platform/files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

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

const char pathListSeparator = ':';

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

} // namespace platform
