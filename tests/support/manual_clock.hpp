// A monotonic clock that moves only when a test moves it.
#pragma once

#include <atomic>
#include <chrono>

#include "platform/monotonic_clock.hpp"

namespace test_support {

class ManualClock final : public platform::MonotonicClock {
  public:
    explicit ManualClock(std::chrono::nanoseconds start = std::chrono::seconds(1000))
        : now_(start.count()) {}

    std::chrono::nanoseconds now() override { return std::chrono::nanoseconds(now_.load()); }
    void advance(std::chrono::nanoseconds by) { now_ += by.count(); }
    void set(std::chrono::nanoseconds to) { now_ = to.count(); }

  private:
    std::atomic<std::chrono::nanoseconds::rep> now_;
};

}  // namespace test_support
