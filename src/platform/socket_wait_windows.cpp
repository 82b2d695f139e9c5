#include "platform/interruptions.h"
#include "platform/socket_wait.h"

#include <algorithm>

#include <windows.h>
#include <winsock2.h>

namespace platform {

SocketWait WaitForSocket(intptr_t socket, bool forWriting, uint32_t milliseconds,
                         unsigned interruptionsSeen) {
    // The console's handler runs on a thread of its own and wakes nothing: short slices of select see
    // an interruption within a twentieth of a second.
    const ULONGLONG end = GetTickCount64() + milliseconds;
    for (;;) {
        if (InterruptionCount() != interruptionsSeen) {
            return SocketWait::Interrupted;
        }
        const ULONGLONG now = GetTickCount64();
        if (now >= end) {
            return SocketWait::TimedOut;
        }
        const ULONGLONG slice = std::min<ULONGLONG>(end - now, 50);
        fd_set watched;
        FD_ZERO(&watched);
        FD_SET(static_cast<SOCKET>(socket), &watched);
        timeval wait{0, static_cast<long>(slice * 1000)};
        const int ready =
            select(0, forWriting ? nullptr : &watched, forWriting ? &watched : nullptr, nullptr, &wait);
        if (ready == SOCKET_ERROR) {
            return SocketWait::Failed;
        }
        if (ready > 0) {
            return SocketWait::Ready;
        }
    }
}

} // namespace platform
