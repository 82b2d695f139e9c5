#include "records/spool.h"

#include "platform/platform.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

namespace {

const char* const keptExtension = ".row";
// No row's text comes near this; a bigger file is no row of ours.
constexpr size_t largestRow = 1 << 20;

// The folder, created when missing; empty when there is no per-user data folder or what is at the
// name is not a folder (a link someone planted is never followed to write or read rows).
std::filesystem::path SpoolFolder(bool create) {
    const std::filesystem::path data = platform::UserDataFolder();
    if (data.empty()) {
        return {};
    }
    const std::filesystem::path folder = data / spoolFolderName;
    std::error_code error;
    if (create && std::filesystem::create_directory(folder, error)) {
        // The rows are the user's own business.
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
    }
    return std::filesystem::is_directory(std::filesystem::symlink_status(folder, error))
               ? folder
               : std::filesystem::path();
}

} // namespace

bool KeepRow(const RunRow& row, std::filesystem::path& kept, std::string& why) {
    const std::filesystem::path folder = SpoolFolder(true);
    if (folder.empty()) {
        why = "no per-user data folder to keep it in";
        return false;
    }
    kept = folder / (row[0].value_or("") + keptExtension);
    std::filesystem::path temporary;
    platform::FileError error;
    FILE* file = platform::CreateTemporaryBeside(kept, temporary, error);
    if (file == nullptr) {
        why = error.reason;
        return false;
    }
    const std::string text = RowText(row);
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (platform::CloseDurably(file) && written &&
        platform::MoveWithoutReplacing(temporary, kept) == platform::NoReplaceMove::Moved) {
        return true;
    }
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    why = "it could not be written whole";
    return false;
}

std::vector<std::filesystem::path> KeptRowFiles() {
    std::vector<std::filesystem::path> files;
    const std::filesystem::path folder = SpoolFolder(false);
    if (folder.empty()) {
        return files;
    }
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        if (entry->path().extension() == keptExtension) {
            files.push_back(entry->path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

bool ReadKeptRow(const std::filesystem::path& path, RunRow& row) {
    FILE* file = platform::OpenOwnRegularFile(path);
    if (file == nullptr) {
        return false;
    }
    std::string text(largestRow + 1, '\0');
    const size_t size = std::fread(text.data(), 1, text.size(), file);
    std::fclose(file);
    text.resize(size);
    return size <= largestRow && ParseRowText(text, row);
}

void RemoveKeptRow(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}
