// The short duration text of log lines.
#include "common/duration_text.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(DurationText, PicksTheLargestUnitAndDropsTrailingZeros) {
    // A value just under a boundary keeps the smaller unit and is not rounded up: 999'999'999ns is
    // written 999.999999ms, not 1s. Seconds are the largest unit here, so 60s stays 60s, and a
    // negative duration is written as 0ns.
    const struct {
        std::chrono::nanoseconds elapsed;
        const char* text;
    } cases[] = {
        {2'003'400'000ns, "2.0034s"},
        {1s, "1s"},
        {60s, "60s"},
        {1'000'000'001ns, "1.000000001s"},
        {850ms, "850ms"},
        {999'999'999ns, "999.999999ms"},
        {1'500ns, "1.5\u00b5s"},
        {1'000ns, "1\u00b5s"},
        {999ns, "999ns"},
        {1ns, "1ns"},
        {0ns, "0ns"},
        {-5ns, "0ns"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tarnwick::common::duration_text(c.elapsed), c.text) << c.elapsed.count();
    }
}

}  // namespace
