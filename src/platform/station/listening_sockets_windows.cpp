/*
 * Sets up sockets with Winsock: SO_EXCLUSIVEADDRUSE makes another program's bind to our port fail
 * while we listen, and clearing HANDLE_FLAG_INHERIT keeps a socket out of child processes.
 */
#include "platform/station/listening_sockets.h"

#include <windows.h>
#include <winsock2.h>

namespace platform {

void PrepareListeningSocket(intptr_t socket) {
    BOOL yes = TRUE;
    setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&yes), sizeof yes);
}

void KeepSocketFromChildren(intptr_t socket) {
    SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
}

bool Ipv6Available() {
    // IPv6 counts as present when a probe socket can be created; the probe is closed at once.
    const SOCKET probe = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (probe == INVALID_SOCKET) {
        return false;
    }
    closesocket(probe);
    return true;
}

} // namespace platform
