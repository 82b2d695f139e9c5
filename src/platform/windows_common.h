// What the Windows files of this folder share; nothing outside src/platform includes it.
#pragma once

#include <cstdio>
#include <string>

#include <windows.h>

namespace platform {

// UTF-8 of `length` wide characters.
std::string Utf8Of(const wchar_t* text, int length);

// The system's words for an error code, on one line; "error <code>" when it has none.
std::string ErrorText(DWORD error);

// A device (CON, NUL, COM1), a pipe or a link is no file of ours: only a file on a disk that is not a
// reparse point (symbolic link, junction) is kept; `oneNameOnly` also asks for no second name.
bool IsPlainDiskFile(HANDLE handle, bool oneNameOnly);

// A C stream on the handle, `flags` and `mode` as _open_osfhandle and _fdopen take them; the handle is
// closed when none can be had.
FILE* StreamOf(HANDLE handle, int flags, const char* mode);

// A C stream for writing text (CR LF line ends) on the handle.
FILE* TextStreamOf(HANDLE handle);

} // namespace platform
