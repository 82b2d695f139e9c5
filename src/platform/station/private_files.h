// The station console's files that only their owner may read.
#pragma once

#include <filesystem>
#include <string>

namespace platform {

// A folder of the user's alone: made when missing (Linux: 0700 in the mkdir call), else kept only when
// it is a folder (no link) the user owns, then made 0700. Windows: made when missing, no link, and
// private by the user profile's own permissions. False, with the reason, otherwise.
bool MakePrivateFolder(const std::filesystem::path& folder, std::string& reason);
// Writes `text` as the whole of `path`, readable by its owner alone from the first moment: a new file
// under a name of its own in the same folder, created exclusively, 0600 in the open call and never
// through a link, then renamed over `path` (so a reader sees the old file or the new one whole).
bool WritePrivateFile(const std::filesystem::path& path, const std::string& text);

} // namespace platform
