/*
 * Keeps one board's time in microseconds since Start: a counter that only Pause moves in virtual
 * time, or the steady clock's elapsed time in real time.
 */
#include "sim/board_clock.h"

#include "platform/clock.h"

namespace sim {

void BoardClock::Start(bool realtime) {
    realtime_ = realtime;
    virtualUs_ = 0;
    start_ = std::chrono::steady_clock::now();
}

uint64_t BoardClock::NowUs() const {
    if (!realtime_) {
        return virtualUs_;
    }
    auto elapsed = std::chrono::steady_clock::now() - start_;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
}

void BoardClock::Pause(uint32_t milliseconds) {
    if (realtime_) {
        platform::SleepMs(milliseconds);
    } else {
        // A pause of 500 ms adds 500000 µs at once.
        virtualUs_ += uint64_t{milliseconds} * 1000;
    }
}

} // namespace sim
