/*
 * Makes a private folder and writes private files on Linux. MakePrivateFolder creates the folder
 * with mode 0700, or accepts an existing entry only after opening it without following links and
 * checking, through that descriptor, that it is a folder owned by the effective user.
 * WritePrivateFile writes into a new sibling file with a random suffix, opened exclusively with
 * mode 0600, and then renames it over the target.
 */
#include "platform/random.h"
#include "platform/station/private_files.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool MakePrivateFolder(const std::filesystem::path& folder, std::string& reason) {
    // EEXIST is let through because the checks below decide whether the existing entry may be
    // used.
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
    // Eight random bytes give a dot and sixteen hexadecimal digits, so O_EXCL refuses the name
    // only when that exact file is already there.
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
        // An error or a zero-byte write stops the loop; `done` then falls short of the text's
        // size, and the file is discarded below.
        if (wrote <= 0) {
            break;
        }
        done += static_cast<size_t>(wrote);
    }
    // The umask may take rights away, never add them: 0600 from the open on.
    const bool written = done == text.size() && close(descriptor) == 0;
    // On any failure the new file is unlinked, so no partial file is left behind; the rename
    // within one folder replaces the target in a single step.
    if (!written || std::rename(fresh.c_str(), path.c_str()) != 0) {
        unlink(fresh.c_str());
        return false;
    }
    return true;
}

} // namespace platform
