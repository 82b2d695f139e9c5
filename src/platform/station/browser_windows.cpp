#include "platform/station/browser.h"

// windows.h comes before the other Windows headers.
#include <windows.h>

#include <shellapi.h>

namespace platform {

bool OpenInBrowser(const std::filesystem::path& file) {
    return reinterpret_cast<intptr_t>(
               ShellExecuteW(nullptr, L"open", file.c_str(), nullptr, nullptr, SW_SHOWNORMAL)) > 32;
}

} // namespace platform
