/*
 * Sets up sockets on Linux: SO_REUSEADDR lets the port be bound again at once after we end,
 * FD_CLOEXEC keeps a descriptor out of spawned children, and a probe socket tests for IPv6.
 */
#include "platform/station/listening_sockets.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

void PrepareListeningSocket(intptr_t socket) {
    int yes = 1;
    setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

void KeepSocketFromChildren(intptr_t socket) {
    const int descriptor = static_cast<int>(socket);
    // The descriptor's other flags are kept; only FD_CLOEXEC is added.
    fcntl(descriptor, F_SETFD, fcntl(descriptor, F_GETFD) | FD_CLOEXEC);
}

bool Ipv6Available() {
    const int probe = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        return false;
    }
    close(probe);
    return true;
}

} // namespace platform
