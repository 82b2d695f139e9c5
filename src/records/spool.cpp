/*
 * Keeps rows as files in a per-user spool folder while the database is out of reach. KeepRow
 * writes a row's text to a temporary file, closes it durably and moves it to "<run id>.row"
 * without replacing anything. KeptRowFiles lists those files and ReadKeptRow reads one back. After
 * an insert attempt, RemoveKeptRow deletes the file or SetRowAside moves it into the rejected
 * subfolder. Each of these goes through SpoolFolder, which gives an empty path when the folder
 * can't be made the user's own.
 */
#include "records/spool.h"

#include "platform/files.h"
#include "platform/saving.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

namespace {

const char* const keptExtension = ".row";
const char* const asideFolderName = "rejected";
// No row's text comes near this; a bigger file is no row of ours.
constexpr size_t largestRow = 1 << 20;

// The folder, created when missing, and only when it is the user's alone: rows another user could
// delete or plant are never kept or read. Empty with the reason in `why` otherwise.
std::filesystem::path SpoolFolder(std::string& why) {
    const std::filesystem::path data = platform::UserDataFolder();
    if (data.empty()) {
        why = "no per-user data folder to keep it in";
        return {};
    }
    const std::filesystem::path folder = data / spoolFolderName;
    // When PrivateFolder fails it has set `why`, and an empty path tells the caller to stop.
    return platform::PrivateFolder(folder, why) ? folder : std::filesystem::path();
}

} // namespace

bool CheckSpool(std::filesystem::path& folder, std::string& why) {
    const std::filesystem::path data = platform::UserDataFolder();
    // Having no data folder is no error here, so `folder` stays empty; the database path decides
    // later whether that matters.
    if (data.empty()) {
        return true;
    }
    folder = data / spoolFolderName;
    return platform::PrivateFolder(folder, why);
}

bool KeepRow(const RunRow& row, std::filesystem::path& kept, std::string& why) {
    const std::filesystem::path folder = SpoolFolder(why);
    if (folder.empty()) {
        return false;
    }
    // A given run id always maps to the same file name.
    kept = folder / (row[0].value_or("") + keptExtension);
    std::filesystem::path temporary;
    platform::FileError error;
    // The temporary file sits in the same folder, so the final move stays within it.
    FILE* file = platform::CreateTemporaryBeside(kept, temporary, error);
    if (file == nullptr) {
        why = error.reason;
        return false;
    }
    const std::string text = RowText(row);
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // The file is closed durably before the move, so only a complete file ever carries the `.row`
    // name; the move never overwrites a file already kept under that id.
    if (platform::CloseDurably(file) && written &&
        platform::MoveWithoutReplacing(temporary, kept) == platform::NoReplaceMove::Moved) {
        return true;
    }
    std::error_code ignored;
    // Leaves no partial temporary file behind.
    std::filesystem::remove(temporary, ignored);
    why = "it could not be written whole";
    return false;
}

std::vector<std::filesystem::path> KeptRowFiles() {
    std::vector<std::filesystem::path> files;
    std::string why;
    const std::filesystem::path folder = SpoolFolder(why);
    if (folder.empty()) {
        return files;
    }
    std::error_code error;
    // A listing error stops the loop, and the files found so far are still returned; the
    // subdirectory "rejected" has no `.row` extension and isn't entered.
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        if (entry->path().extension() == keptExtension) {
            files.push_back(entry->path());
        }
    }
    // Sorted by name, which means by the random run id, not by the time the rows were kept.
    std::sort(files.begin(), files.end());
    return files;
}

bool ReadKeptRow(const std::filesystem::path& path, RunRow& row) {
    FILE* file = platform::OpenOwnRegularFile(path);
    if (file == nullptr) {
        return false;
    }
    // Reading one byte past the limit is what shows a file is too big: 1 MiB plus 1 byte read
    // means the file is refused.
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

bool SetRowAside(const std::filesystem::path& path, std::filesystem::path& aside, std::string& why) {
    const std::filesystem::path spool = SpoolFolder(why);
    if (spool.empty()) {
        return false;
    }
    const std::filesystem::path folder = spool / asideFolderName;
    if (!platform::PrivateFolder(folder, why)) {
        return false;
    }
    aside = folder / path.filename();
    // The move never replaces a file already set aside under the same name.
    switch (platform::MoveWithoutReplacing(path, aside)) {
    case platform::NoReplaceMove::Moved:
        return true;
    case platform::NoReplaceMove::TargetExists:
        // The same run's row set aside before: this copy is no news.
        RemoveKeptRow(path);
        return true;
    case platform::NoReplaceMove::Failed:
        break;
    }
    why = "it could not be moved";
    return false;
}
