// The wall clock in milliseconds and the asynchronous sleep.
#include "common/clock.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/fatal.hpp"

namespace tarnwick::common {

std::uint64_t epoch_millis(std::chrono::system_clock::time_point time) {
    const auto since = time.time_since_epoch();
    if (since.count() < 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::uint64_t get_epoch_millis() {
    return epoch_millis(std::chrono::system_clock::now());
}

boost::asio::awaitable<void> sleep_secs(float seconds) {
    const double nanos = static_cast<double>(seconds) * 1e9;
    // 2^63 is exactly representable; anything from it up does not fit the nanosecond count.
    if (!std::isfinite(nanos) || nanos < 0 ||
        nanos >= static_cast<double>(std::numeric_limits<std::int64_t>::max())) {
        platform::fatal(fmt::format("sleep_secs: {} seconds is no valid duration", seconds));
    }
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    timer.expires_after(std::chrono::nanoseconds(static_cast<std::int64_t>(nanos)));
    // Only a cancelled timer ends early; the caller cannot tell the two apart, nor needs to.
    (void)co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
}

}  // namespace tarnwick::common
