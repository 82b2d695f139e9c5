// Waiting and the time of day.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

void SleepMs(uint32_t milliseconds);

// The current time in UTC, ISO 8601 to the millisecond: "2024-03-05T14:07:09.123Z".
std::string UtcTimestamp();

// Nanoseconds of the computer's monotonic clock since it started: one clock for every process, so that
// what two runs did can be ordered, whatever the wall clock does meanwhile.
uint64_t MonotonicNanoseconds();

} // namespace platform
