#include "platform/libraries.h"

#include <dlfcn.h>

namespace platform {

#ifdef __APPLE__
const char* const ft4222LibraryName = "libft4222.dylib";
const char* const d2xxLibraryName = "libftd2xx.dylib";
#else
const char* const ft4222LibraryName = "libft4222.so";
const char* const d2xxLibraryName = "libftd2xx.so";
#endif
// The vendor links the D2XX calls into its FT4222 library here.
const bool ft4222LibraryCarriesD2xx = true;

SharedLibrary LoadSharedLibrary(const char* name, std::string& reason) {
    void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* error = dlerror();
        reason = error != nullptr ? error : "unknown error";
    }
    return library;
}

void* FindSharedSymbol(SharedLibrary library, const char* name) {
    return dlsym(library, name);
}

// Debian's libpq5; the name the library's ABI carries, so a development package is not needed.
const char* const libpqLibraryName = "libpq.so.5";

} // namespace platform
