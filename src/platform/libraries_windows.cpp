#include "platform/libraries.h"
#include "platform/windows_common.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <windows.h>

namespace platform {

const char* const ft4222LibraryName = "LibFT4222-64.dll";
const char* const d2xxLibraryName = "ftd2xx.dll";
// LibFT4222 imports the D2XX calls from ftd2xx.dll and does not export them.
const bool ft4222LibraryCarriesD2xx = false;

namespace {

// The full paths on PATH, in its order. A relative entry ("." among them) would mean the current
// folder again.
std::vector<std::wstring> FullPathFolders() {
    const wchar_t* path = _wgetenv(L"PATH");
    const std::wstring entries = path != nullptr ? path : L"";
    std::vector<std::wstring> folders;
    size_t start = 0;
    while (start <= entries.size()) {
        size_t end = entries.find(L';', start);
        if (end == std::wstring::npos) {
            end = entries.size();
        }
        std::wstring folder = entries.substr(start, end - start);
        if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"') {
            folder = folder.substr(1, folder.size() - 2);
        }
        const bool full =
            (folder.size() >= 3 && folder[1] == L':' && (folder[2] == L'\\' || folder[2] == L'/')) ||
            (folder.size() >= 2 && folder[0] == L'\\' && folder[1] == L'\\');
        if (full) {
            folders.push_back(folder);
        }
        start = end + 1;
    }
    return folders;
}

} // namespace

SharedLibrary LoadSharedLibrary(const char* name, std::string& reason) {
    const std::wstring wideName(name, name + std::char_traits<char>::length(name));
    HMODULE library = LoadLibraryExW(wideName.c_str(), nullptr,
                                     LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    const DWORD error = GetLastError();
    if (library == nullptr) {
        // Then each folder on PATH by its full path; what the library imports is found beside it or in
        // the system folder.
        for (const std::wstring& folder : FullPathFolders()) {
            const wchar_t* separator = folder.back() == L'\\' || folder.back() == L'/' ? L"" : L"\\";
            library = LoadLibraryExW((folder + separator + wideName).c_str(), nullptr,
                                     LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
            if (library != nullptr) {
                break;
            }
        }
    }
    if (library == nullptr) {
        reason = ErrorText(error);
    }
    return reinterpret_cast<SharedLibrary>(library);
}

void* FindSharedSymbol(SharedLibrary library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

// From PostgreSQL's Windows installer (its bin folder), found as the bridge libraries are.
const char* const libpqLibraryName = "libpq.dll";

} // namespace platform
