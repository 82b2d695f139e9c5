/*
 * Windows clock calls: Sleep for waits, GetSystemTime for the UTC text, and the performance
 * counter scaled to nanoseconds.
 */
#include "platform/clock.h"

#include <cstdio>

#include <windows.h>

namespace platform {

void SleepMs(uint32_t milliseconds) {
    Sleep(milliseconds);
}

std::string UtcTimestamp() {
    SYSTEMTIME now;
    GetSystemTime(&now);
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", now.wYear, now.wMonth, now.wDay,
                  now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
    return text;
}

uint64_t MonotonicNanoseconds() {
    // The performance counter is the same for every process of the computer.
    LARGE_INTEGER count{};
    LARGE_INTEGER frequency{};
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    const uint64_t ticks = static_cast<uint64_t>(count.QuadPart);
    const uint64_t perSecond = static_cast<uint64_t>(frequency.QuadPart);
    // Split so ticks are never multiplied by 1e9 whole: at 10 MHz, 25000000 ticks give 2 × 1e9
    // plus 5000000 × 1e9 / 1e7, so 2500000000 ns.
    return ticks / perSecond * 1000000000u + ticks % perSecond * 1000000000u / perSecond;
}

} // namespace platform
