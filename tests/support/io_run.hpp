// Running coroutines and handlers on a test's own Asio runtime: to a coroutine's end, until
// nothing is ready, for a while, or until a condition holds. Shared by the unit tests and the
// benchmarks.
#pragma once

#include <chrono>
#include <exception>
#include <optional>
#include <utility>

#include <boost/asio.hpp>

namespace test_support {

// Runs `coroutine` on `ctx` until it finishes (other tasks on `ctx` run alongside); an exception
// escaping it propagates.
inline void run_until_done(boost::asio::io_context& ctx, boost::asio::awaitable<void> coroutine) {
    bool done = false;
    std::exception_ptr failure;
    boost::asio::co_spawn(ctx, std::move(coroutine), [&](std::exception_ptr e) {
        failure = e;
        done = true;
    });
    ctx.restart();
    while (!done) {
        ctx.run_one();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Runs `coroutine` on `ctx` until it finishes (other tasks on `ctx` run alongside) and returns
// its result; an exception escaping it propagates.
template <class T>
T run_until_done(boost::asio::io_context& ctx, boost::asio::awaitable<T> coroutine) {
    std::optional<T> result;
    run_until_done(ctx, [&]() -> boost::asio::awaitable<void> {
        result.emplace(co_await std::move(coroutine));
    }());
    return std::move(*result);
}

// Runs the handlers of `ctx` that are ready, and those they make ready, until none is left;
// never waits for anything new to happen. A task still unfinished then waits for an event.
inline void run_until_idle(boost::asio::io_context& ctx) {
    ctx.restart();
    while (ctx.poll() != 0) {
    }
}

// Runs the ready handlers of `ctx` for a while, letting spawned tasks make progress.
inline void run_for(boost::asio::io_context& ctx, std::chrono::milliseconds duration) {
    ctx.restart();
    ctx.run_for(duration);
}

// Runs the handlers of `ctx` until `done()` holds, checking between short slices of running.
// The deadline only keeps a broken test from hanging: a loaded machine gets all the time it
// needs. Returns whether `done()` held.
template <class Done>
bool run_until(boost::asio::io_context& ctx, Done done,
               std::chrono::milliseconds deadline = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        ctx.restart();
        ctx.run_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace test_support
