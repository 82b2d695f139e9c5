// Shared libraries loaded at run time: the bridge vendor's and libpq.
#pragma once

#include <string>

namespace platform {

// The bridge vendor's libraries by this system's file names. Linux: found by the system's normal
// search. Windows: in the program's own folder, then System32, and only then in each full-path folder
// on PATH in its order; never in the current folder. Where the FT4222 library carries the D2XX calls
// as well, the D2XX library is only the fallback for them.
extern const char* const ft4222LibraryName;
extern const char* const d2xxLibraryName;
extern const bool ft4222LibraryCarriesD2xx;

// A loaded shared library; null when loading failed.
using SharedLibrary = void*;

// Loads a shared library by its file name. On failure: null, and the system's reason in `reason`.
SharedLibrary LoadSharedLibrary(const char* name, std::string& reason);

// The address of an exported entry point; null when the library has none of that name.
void* FindSharedSymbol(SharedLibrary library, const char* name);

// The PostgreSQL client library by this system's file name, loaded with LoadSharedLibrary.
extern const char* const libpqLibraryName;

} // namespace platform
