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

} // namespace platform
