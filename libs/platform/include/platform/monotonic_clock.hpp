// The monotonic clock of the OS seam: time since an unspecified start that never steps back
// and stops while the machine sleeps, for time-outs and ages.
#pragma once

#include <chrono>
#include <cstdint>

namespace platform {

class MonotonicClock {
  public:
    virtual ~MonotonicClock() = default;
    virtual std::chrono::nanoseconds now() = 0;

    // `now()` in whole milliseconds.
    std::uint64_t now_ms() {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(now()).count());
    }
};

// The process-wide clock over the OS (Linux: CLOCK_MONOTONIC); never destroyed.
MonotonicClock& monotonic_clock();

}  // namespace platform
