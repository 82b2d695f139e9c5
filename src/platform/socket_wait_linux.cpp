#include "platform/interruptions.h"
#include "platform/socket_wait.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <initializer_list>
#include <poll.h>
#include <pthread.h>

namespace platform {

SocketWait WaitForSocket(intptr_t socket, bool forWriting, uint32_t milliseconds,
                         unsigned interruptionsSeen) {
    // The interrupting signals stay blocked between the look at the count and the wait, and ppoll
    // unblocks them atomically: one that comes in between still ends the wait.
    sigset_t interrupting;
    sigset_t previous;
    sigemptyset(&interrupting);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&interrupting, signal);
    }
    pthread_sigmask(SIG_BLOCK, &interrupting, &previous);
    if (InterruptionCount() != interruptionsSeen) {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return SocketWait::Interrupted;
    }
    pollfd watched{static_cast<int>(socket), static_cast<short>(forWriting ? POLLOUT : POLLIN), 0};
    const timespec wait{static_cast<time_t>(milliseconds / 1000),
                        static_cast<long>(milliseconds % 1000) * 1000000L};
    const int ready = ppoll(&watched, 1, &wait, &previous);
    const int error = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (InterruptionCount() != interruptionsSeen) {
        return SocketWait::Interrupted;
    }
    if (ready > 0 || (ready < 0 && error == EINTR)) {
        return SocketWait::Ready;
    }
    return ready == 0 ? SocketWait::TimedOut : SocketWait::Failed;
}

} // namespace platform
