// Frameworks of a test's own: a stand-in world, a manual clock and a serial main queue whose
// main thread is the thread that built them.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <thread>

#include "platform/frameworks.hpp"
#include "platform/stand_in/world.hpp"
#include "support/manual_clock.hpp"

namespace test_support {

struct StandInFrameworks {
    std::thread::id main_thread = std::this_thread::get_id();
    platform::stand_in::World world;
    ManualClock clock;
    platform::SerialMainQueue queue{clock,
                                    [this] { return std::this_thread::get_id() == main_thread; }};
    platform::Frameworks frameworks{world, world, queue, clock, world, world, world};

    // Moves the clock to each due block in turn and runs it, until nothing is queued or the
    // next block is due later than `limit` from now. Returns how many ran.
    std::size_t run_for(std::chrono::milliseconds limit) {
        const auto end = clock.now() + limit;
        std::size_t ran = 0;
        while (auto due = queue.next_due()) {
            if (*due > end) {
                break;
            }
            if (*due > clock.now()) {
                clock.set(*due);
            }
            ran += queue.run_ready();
        }
        clock.set(std::max(clock.now(), end));
        return ran;
    }
};

}  // namespace test_support
