// The station console's page opened in the user's browser.
#pragma once

#include <filesystem>

namespace platform {

// Opens a local file (an HTML page) in the user's default browser without waiting for it (xdg-open,
// ShellExecute): only the file's name is on the opener's command line.
bool OpenInBrowser(const std::filesystem::path& file);

} // namespace platform
