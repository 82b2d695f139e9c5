/*
 * Linux clock calls: nanosleep for waits, resumed after signals; CLOCK_REALTIME split by gmtime_r
 * into UTC text; CLOCK_MONOTONIC for a count that only rises.
 */
#include "platform/clock.h"

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace platform {

void SleepMs(uint32_t milliseconds) {
    timespec wait{static_cast<time_t>(milliseconds / 1000),
                  static_cast<long>(milliseconds % 1000) * 1000000L};
    // nanosleep writes the time still left back into wait, so a signal only resumes the wait for
    // what remains.
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

std::string UtcTimestamp() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm utc{};
    gmtime_r(&now.tv_sec, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    char millis[16];
    // Milliseconds from nanoseconds: tv_nsec 123456789 gives ".123Z".
    std::snprintf(millis, sizeof millis, ".%03dZ", static_cast<int>(now.tv_nsec / 1000000 % 1000));
    return std::string(text) + millis;
}

uint64_t MonotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

} // namespace platform
