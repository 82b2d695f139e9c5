// The station console's listening and accepted sockets.
#pragma once

#include <cstdint>

namespace platform {

// A listening socket's options: the port stays ours alone while we listen (a second program asking for
// it is refused), and can be had again at once after we ended.
void PrepareListeningSocket(intptr_t socket);
// A socket that no child process inherits (the listening one and each accepted one: Asio opens them
// inheritable).
void KeepSocketFromChildren(intptr_t socket);
// Whether this system has IPv6 (so [::1] can be served).
bool Ipv6Available();

} // namespace platform
