/*
 * Asks Windows for the DNS host name in a 256-character buffer and returns it as UTF-8.
 */
#include "platform/host.h"
#include "platform/windows_common.h"

#include <windows.h>

namespace platform {

std::string ComputerName() {
    wchar_t name[256];
    DWORD length = 256;
    if (GetComputerNameExW(ComputerNameDnsHostname, name, &length) == 0) {
        return {};
    }
    return Utf8Of(name, static_cast<int>(length));
}

} // namespace platform
