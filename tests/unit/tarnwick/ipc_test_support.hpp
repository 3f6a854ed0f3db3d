// Helpers for the IPC tests: running coroutines to completion on a test's own runtime, a process
// table with injected names, and a folder short enough for socket paths.
#pragma once

#include <chrono>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio.hpp>

#include "platform/process_table.hpp"
#include "support/temp_dir.hpp"

namespace ipc_test {

namespace asio = boost::asio;

// Runs `coroutine` on `ctx` until it finishes (other tasks on `ctx` run alongside) and returns
// its result; an exception escaping it fails the test by propagating.
inline void run_until_done(asio::io_context& ctx, asio::awaitable<void> coroutine) {
    bool done = false;
    std::exception_ptr failure;
    asio::co_spawn(ctx, std::move(coroutine), [&](std::exception_ptr e) {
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
T run_until_done(asio::io_context& ctx, asio::awaitable<T> coroutine) {
    std::optional<T> result;
    run_until_done(
        ctx, [&]() -> asio::awaitable<void> { result.emplace(co_await std::move(coroutine)); }());
    return std::move(*result);
}

// Runs the handlers of `ctx` that are ready, and those they make ready, until none is left;
// never waits for anything new to happen. A task still unfinished then waits for an event.
inline void run_until_idle(asio::io_context& ctx) {
    ctx.restart();
    while (ctx.poll() != 0) {
    }
}

// Runs the ready handlers of `ctx` for a while, letting spawned tasks make progress.
inline void run_for(asio::io_context& ctx, std::chrono::milliseconds duration) {
    ctx.restart();
    ctx.run_for(duration);
}

// Runs the handlers of `ctx` until `done()` holds, checking between short slices of running.
// The deadline only keeps a broken test from hanging: a loaded machine gets all the time it
// needs. Returns whether `done()` held.
template <class Done>
bool run_until(asio::io_context& ctx, Done done,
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

class FakeProcessTable : public platform::ProcessTable {
  public:
    std::map<std::uint32_t, std::string> names;

    std::optional<std::string> process_name(std::uint32_t pid) override {
        const auto found = names.find(pid);
        if (found == names.end()) {
            return std::nullopt;
        }
        return found->second;
    }
};

// A fresh folder under /tmp (socket paths must stay within 103 bytes), removed at the end.
class ShortTempDir : public test_support::TempDir {
  public:
    ShortTempDir() : TempDir("/tmp", "cvx") {}

    std::string file(const std::string& name) const { return (path() / name).string(); }
};

}  // namespace ipc_test
