// Bound TCP sockets and the step time-out of the network transport.
//
// Every TCP connection of the transport leaves from a socket bound before it connects, with
// SO_REUSEPORT and SO_REUSEADDR set, so that a second connection can leave from the local address
// and port of a first one that is still open or has just closed.
//
// `with_timeout` runs one asynchronous step against a deadline on the monotonic clock. An
// operation that completes at the wake-up on which the deadline passes counts as finished; an
// expired step fails with "deadline has elapsed" (kind timed_out). `coroutine_with_timeout` does
// the same for a whole coroutine, such as a handshake.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detail/throw_error.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/result.hpp"

namespace transport {

// The error of an expired step.
platform::Error deadline_elapsed();

// The deadline of a step that starts now: now + `timeout_ms`, or now + 30 years when that sum
// does not fit the clock.
std::chrono::steady_clock::time_point step_deadline(std::uint64_t timeout_ms);

namespace detail {

// The operation's own results: the group's results without the completion order in front and
// the timer's error at the end.
template <class Tuple, std::size_t... I>
auto middle(Tuple& all, std::index_sequence<I...>) {
    return std::make_tuple(std::move(std::get<I + 1>(all))...);
}

}  // namespace detail

// Runs `op`, a deferred Asio operation completing with `Results...`, until it completes or
// `timeout_ms` passes. Returns the operation's results, or nullopt when the deadline passed
// first; the operation is then cancelled, and its completion awaited before this returns.
template <class... Results, class Op>
boost::asio::awaitable<std::optional<std::tuple<Results...>>> with_timeout(
    Op op, std::uint64_t timeout_ms) {
    namespace asio = boost::asio;
    asio::steady_timer timer(co_await asio::this_coro::executor, step_deadline(timeout_ms));
    auto all = co_await asio::experimental::make_parallel_group(std::move(op),
                                                                timer.async_wait(asio::deferred))
                   .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    auto results = detail::middle(all, std::index_sequence_for<Results...>());
    if (std::get<0>(all)[0] == 0) {
        co_return results;
    }
    // An operation that finished at the same wake-up as the timer reports its own result rather
    // than the cancellation's, and counts as finished. The cancellation's result is
    // operation_aborted for an operation that completes with an error code first, and an
    // exception for one that completes with an exception first (a spawned coroutine that the
    // cancellation stopped).
    using First = std::tuple_element_t<0, std::tuple<Results...>>;
    if constexpr (std::is_same_v<First, boost::system::error_code>) {
        if (std::get<0>(results) != asio::error::operation_aborted) {
            co_return results;
        }
    } else if constexpr (std::is_same_v<First, std::exception_ptr>) {
        if (!std::get<0>(results)) {
            co_return results;
        }
    }
    co_return std::nullopt;
}

// Runs the coroutine `op`, whose result tests true on success, until it ends or `timeout_ms`
// passes. Returns its result, or nullopt when the deadline passed first; the coroutine is then
// cancelled, and its end awaited before this returns. A coroutine that succeeds on the wake-up on
// which the deadline passes counts as finished; one that fails once it was asked to stop failed
// because of that, and counts as expired. An exception of the coroutine's own is rethrown.
template <class T>
boost::asio::awaitable<std::optional<T>> coroutine_with_timeout(boost::asio::awaitable<T> op,
                                                                std::uint64_t timeout_ms) {
    namespace asio = boost::asio;
    // A spawned coroutine's value must be default-constructible.
    auto guarded = [](asio::awaitable<T> inner) -> asio::awaitable<std::optional<T>> {
        auto result = co_await std::move(inner);
        const auto state = co_await asio::this_coro::cancellation_state;
        if (!result && state.cancelled() != asio::cancellation_type::none) {
            asio::detail::throw_error(asio::error::operation_aborted, "coroutine_with_timeout");
        }
        co_return std::optional<T>(std::move(result));
    };
    auto spawned =
        asio::co_spawn(co_await asio::this_coro::executor, guarded(std::move(op)), asio::deferred);
    auto done =
        co_await with_timeout<std::exception_ptr, std::optional<T>>(std::move(spawned), timeout_ms);
    if (!done) {
        co_return std::nullopt;
    }
    if (auto failure = std::get<0>(*done)) {
        std::rethrow_exception(failure);
    }
    co_return std::move(std::get<1>(*done));
}

// A non-blocking TCP socket of the local address's family, bound to it with address and port
// reuse.
platform::Result<boost::asio::ip::tcp::socket> new_bound_socket(
    const boost::asio::any_io_executor& executor, const boost::asio::ip::tcp::endpoint& local);

// Connects from `local` to `remote` within `timeout_ms`, with TCP_NODELAY set. One attempt.
boost::asio::awaitable<platform::Result<boost::asio::ip::tcp::socket>> connect_socket_from(
    boost::asio::ip::tcp::endpoint local, boost::asio::ip::tcp::endpoint remote,
    std::uint64_t timeout_ms);

}  // namespace transport
