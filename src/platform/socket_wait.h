// Waiting on a socket that an interruption may cut short.
#pragma once

#include <cstdint>

namespace platform {

enum class SocketWait { Ready, TimedOut, Interrupted, Failed };

// Waits at most `milliseconds` until the socket can be read (or written, `forWriting`), giving way at
// once to an interruption noted after the count `interruptionsSeen`, one that came before the call
// too. Ready may come without anything to read (another signal): the caller looks and waits again.
SocketWait WaitForSocket(intptr_t socket, bool forWriting, uint32_t milliseconds, unsigned interruptionsSeen);

} // namespace platform
