// Epoch milliseconds and the asynchronous sleep.
#include "common/clock.hpp"

#include <chrono>
#include <limits>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace {

namespace common = tarnwick::common;
using namespace std::chrono_literals;

TEST(EpochMillis, TruncatesAndStopsAtTheEpoch) {
    using std::chrono::system_clock;
    const auto at = [](std::chrono::nanoseconds since) {
        // The cast is needed because the system clock's tick may be coarser than a nanosecond.
        return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(since));
    };
    // 1,999,900 ns is 1.9999 ms; rounding would end in 002, so 001 shows the fraction is cut.
    EXPECT_EQ(common::epoch_millis(at(1'700'000'000s + 1'999'900ns)), 1'700'000'000'001u);
    EXPECT_EQ(common::epoch_millis(at(0ns)), 0u);
    // The result is unsigned, so a time before the epoch must give 0 and not wrap to a huge
    // number.
    EXPECT_EQ(common::epoch_millis(at(-5s)), 0u);
}

TEST(SleepSecs, SleepsOnTheRuntimeTimer) {
    boost::asio::io_context ctx;
    const auto started = std::chrono::steady_clock::now();
    boost::asio::co_spawn(ctx, common::sleep_secs(0.05f), boost::asio::detached);
    ctx.run();
    // Only the lower bound is checked, since a busy machine may wake the timer late.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 50ms);
}

TEST(SleepSecsDeathTest, RefusesDurationsThatAreNone) {
    // NaN compares false with everything, and 1e30 is finite but far beyond a 64-bit count of
    // nanoseconds.
    for (const float bad : {-1.0f, std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(), 1e30f}) {
        EXPECT_DEATH(
            {
                boost::asio::io_context ctx;
                boost::asio::co_spawn(ctx, common::sleep_secs(bad), boost::asio::detached);
                ctx.run();
            },
            "no valid duration");
    }
}

}  // namespace
