// Time as the service reads and waits for it: the wall clock in whole milliseconds and the
// asynchronous sleep on the runtime's timer.
#pragma once

#include <chrono>
#include <cstdint>

#include <boost/asio/awaitable.hpp>

namespace tarnwick::common {

// Whole milliseconds since the Unix epoch, rounded down; 0 before the epoch.
std::uint64_t epoch_millis(std::chrono::system_clock::time_point time);
std::uint64_t get_epoch_millis();

// Sleeps on the runtime's timer. A negative, not-a-number or infinite value, or one too large for
// a nanosecond duration, is a programming error and ends the process.
boost::asio::awaitable<void> sleep_secs(float seconds);

}  // namespace tarnwick::common
