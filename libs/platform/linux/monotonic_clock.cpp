// The monotonic clock on Linux: CLOCK_MONOTONIC, which does not count time in suspend.
#include "platform/monotonic_clock.hpp"

#include <time.h>

namespace platform {

namespace {

class LinuxMonotonicClock final : public MonotonicClock {
  public:
    std::chrono::nanoseconds now() override {
        timespec ts{};
        ::clock_gettime(CLOCK_MONOTONIC, &ts);
        return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
    }
};

}  // namespace

MonotonicClock& monotonic_clock() {
    static auto* clock = new LinuxMonotonicClock();
    return *clock;
}

}  // namespace platform
