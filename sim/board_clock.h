// The board's own clock. In virtual time it moves only when the tool pauses, so runs are quick and
// the chip can still tell whether the tool waited; in real time it follows the wall clock.
#pragma once

#include <chrono>
#include <cstdint>

namespace sim {

class BoardClock {
  public:
    void Start(bool realtime);
    bool Realtime() const { return realtime_; }
    uint64_t NowUs() const;
    // Virtual time: advances at once. Real time: sleeps.
    void Pause(uint32_t milliseconds);

  private:
    bool realtime_ = false;
    uint64_t virtualUs_ = 0;
    std::chrono::steady_clock::time_point start_{};
};

} // namespace sim
