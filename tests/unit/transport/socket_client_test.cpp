// Bound sockets on loopback: two connections from one local port, the connect time-out against
// a listener whose queue is full, a refused connect, a family mismatch, and the time-out rule.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>

#include <boost/asio/post.hpp>

#include "capture_peer.hpp"
#include "transport/socket_client.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::make_address;
using asio::ip::tcp;
using boost::system::error_code;
using transport::connect_socket_from;

const tcp::endpoint kAnyV4(make_address("0.0.0.0"), 0);
const auto kLoopback = make_address("127.0.0.1");

std::string outcome(const platform::Result<tcp::socket>& socket) {
    return socket ? "connected" : socket.error().text;
}

TEST(SocketClientTest, TwoSocketsFromOneLocalPortReachTwoListeners) {
    asio::io_context io;
    tcp::acceptor first(io, tcp::endpoint(kLoopback, 0));
    tcp::acceptor second(io, tcp::endpoint(kLoopback, 0));
    auto ports = capture::run(io, [&]() -> asio::awaitable<std::string> {
        auto a =
            co_await connect_socket_from(tcp::endpoint(kLoopback, 0), first.local_endpoint(), 5000);
        if (!a) {
            co_return a.error().text;
        }
        const auto local = a->local_endpoint();
        // The first connection stays open while the second leaves from the same address.
        auto b = co_await connect_socket_from(local, second.local_endpoint(), 5000);
        if (!b) {
            co_return b.error().text;
        }
        error_code no_delay_ec;
        tcp::no_delay no_delay;
        b->get_option(no_delay, no_delay_ec);
        co_return std::to_string(local.port() != 0) + " " +
            std::to_string(b->local_endpoint() == local) + " " + std::to_string(no_delay.value());
    }());
    EXPECT_EQ(ports, "1 1 1");
}

TEST(SocketClientTest, AConnectWithoutALocalPortGetsARealOne) {
    asio::io_context io;
    tcp::acceptor listener(io, tcp::endpoint(kLoopback, 0));
    auto local = capture::run(io, [&]() -> asio::awaitable<std::uint16_t> {
        auto socket = co_await connect_socket_from(kAnyV4, listener.local_endpoint(), 5000);
        co_return socket ? socket->local_endpoint().port() : 0;
    }());
    EXPECT_NE(local, 0);
}

TEST(SocketClientTest, AFullListenerQueueRunsIntoTheDeadline) {
    asio::io_context io;
    // A backlog of 0 holds one connection that is never accepted; the next SYN is dropped.
    tcp::acceptor listener(io);
    listener.open(tcp::v4());
    listener.bind(tcp::endpoint(kLoopback, 0));
    listener.listen(0);
    constexpr std::uint64_t timeout_ms = 300;
    auto result = capture::run(io, [&]() -> asio::awaitable<std::string> {
        auto filler = co_await connect_socket_from(kAnyV4, listener.local_endpoint(), 5000);
        if (!filler) {
            co_return "filler: " + filler.error().text;
        }
        const auto start = std::chrono::steady_clock::now();
        auto late = co_await connect_socket_from(kAnyV4, listener.local_endpoint(), timeout_ms);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (late) {
            co_return "connected";
        }
        EXPECT_EQ(late.error().kind, platform::IoKind::timed_out);
        EXPECT_GE(elapsed, std::chrono::milliseconds(timeout_ms));
        EXPECT_LT(elapsed, std::chrono::seconds(10));
        co_return late.error().text;
    }());
    EXPECT_EQ(result, "deadline has elapsed");
}

TEST(SocketClientTest, ARefusedConnectFailsWithTheSystemError) {
    asio::io_context io;
    auto error = capture::run(io, [&]() -> asio::awaitable<platform::Error> {
        auto socket = co_await connect_socket_from(kAnyV4, tcp::endpoint(kLoopback, 1), 60000);
        co_return socket ? platform::Error{} : socket.error();
    }());
    EXPECT_EQ(error.kind, platform::IoKind::connection_refused);
    EXPECT_EQ(error.text, "Connection refused (os error 111)");
}

TEST(SocketClientTest, AFamilyMismatchFails) {
    asio::io_context io;
    tcp::acceptor listener(io, tcp::endpoint(kLoopback, 0));
    auto result = capture::run(io, [&]() -> asio::awaitable<std::string> {
        co_await asio::post(io, asio::use_awaitable);
        auto socket = co_await connect_socket_from(tcp::endpoint(tcp::v6(), 0),
                                                   listener.local_endpoint(), 5000);
        co_return outcome(socket);
    }());
    EXPECT_NE(result, "connected");
    EXPECT_NE(result, "deadline has elapsed");
}

TEST(SocketClientTest, BindingAnAddressOfNoInterfaceFails) {
    asio::io_context io;
    auto socket =
        transport::new_bound_socket(io.get_executor(), tcp::endpoint(make_address("192.0.2.1"), 0));
    ASSERT_FALSE(socket);
    EXPECT_EQ(socket.error().text, "Cannot assign requested address (os error 99)");
}

// An operation that completes at the wake-up on which the deadline passes counts as finished.
TEST(SocketClientTest, AnOperationDoneAtTheDeadlineCountsAsFinished) {
    asio::io_context io;
    auto finished = capture::run(io, [&]() -> asio::awaitable<std::string> {
        asio::steady_timer done(io, std::chrono::steady_clock::now());
        auto result =
            co_await transport::with_timeout<error_code>(done.async_wait(asio::deferred), 0);
        co_return result ? "finished: " + std::get<0>(*result).message() : "timed out";
    }());
    EXPECT_EQ(finished, "finished: Success");
}

// A coroutine that ends on the wake-up on which the deadline passes: its timer expires just
// before the deadline, so both fire on one wake-up with its own first, and it then finishes
// behind the deadline's handler (the post puts it there) without awaiting anything else.
asio::awaitable<std::optional<int>> ends_with_the_deadline(asio::io_context& io, int value) {
    asio::steady_timer just_before(io, std::chrono::steady_clock::now() - std::chrono::hours(1));
    co_await just_before.async_wait(asio::use_awaitable);
    co_await asio::post(io, asio::use_awaitable);
    co_return value;
}

// A coroutine that fails only because it was cancelled.
asio::awaitable<platform::Result<int>> fails_when_cancelled(asio::io_context& io) {
    asio::steady_timer never(io, std::chrono::hours(1));
    const auto [ec] = co_await never.async_wait(asio::as_tuple(asio::use_awaitable));
    co_return platform::Error{"cancelled: " + ec.message()};
}

TEST(SocketClientTest, ACoroutineDoneAtTheDeadlineCountsAsFinished) {
    asio::io_context io;
    auto outcome = capture::run(io, [&]() -> asio::awaitable<std::string> {
        // The spawned form that the handshakes run in: an exception first, then the value.
        auto spawned = asio::co_spawn(io, ends_with_the_deadline(io, 7), asio::deferred);
        auto raw = co_await transport::with_timeout<std::exception_ptr, std::optional<int>>(
            std::move(spawned), 0);
        auto done = co_await transport::coroutine_with_timeout(ends_with_the_deadline(io, 8), 0);
        co_return (raw ? std::to_string(std::get<1>(*raw).value()) : "timed out") + " " +
            (done ? std::to_string(done->value()) : "timed out");
    }());
    EXPECT_EQ(outcome, "7 8");
}

TEST(SocketClientTest, ACoroutineThatFailsOnceCancelledHasExpired) {
    asio::io_context io;
    auto outcome = capture::run(io, [&]() -> asio::awaitable<std::string> {
        auto done = co_await transport::coroutine_with_timeout(fails_when_cancelled(io), 1);
        co_return done ? (*done ? "finished" : done->error().text) : "timed out";
    }());
    EXPECT_EQ(outcome, "timed out");
}

TEST(SocketClientTest, ACoroutinesOwnResultAndExceptionComeThrough) {
    asio::io_context io;
    auto outcome = capture::run(io, [&]() -> asio::awaitable<std::string> {
        auto failing = []() -> asio::awaitable<platform::Result<int>> {
            co_return platform::Error{"refused"};
        };
        auto done = co_await transport::coroutine_with_timeout(failing(), 5000);
        co_return done && !*done ? done->error().text : "other";
    }());
    EXPECT_EQ(outcome, "refused");

    asio::io_context io2;
    auto throwing = []() -> asio::awaitable<platform::Result<int>> {
        throw std::runtime_error("broken");
        co_return 0;
    };
    EXPECT_THROW(capture::run(io2,
                              [&]() -> asio::awaitable<int> {
                                  co_await transport::coroutine_with_timeout(throwing(), 5000);
                                  co_return 0;
                              }()),
                 std::runtime_error);
}

TEST(SocketClientTest, TheLargestTimeOutNeverExpires) {
    const auto now = std::chrono::steady_clock::now();
    const auto deadline = transport::step_deadline(std::numeric_limits<std::uint64_t>::max());
    EXPECT_GT(deadline, now + std::chrono::hours(24 * 365 * 29));
    EXPECT_GE(transport::step_deadline(0), now);

    asio::io_context io;
    auto finished = capture::run(io, [&]() -> asio::awaitable<std::string> {
        asio::steady_timer soon(io, std::chrono::milliseconds(1));
        auto result = co_await transport::with_timeout<error_code>(
            soon.async_wait(asio::deferred), std::numeric_limits<std::uint64_t>::max());
        co_return result ? "finished" : "timed out";
    }());
    EXPECT_EQ(finished, "finished");
}

TEST(SocketClientTest, AnExpiredStepIsCancelled) {
    asio::io_context io;
    auto finished = capture::run(io, [&]() -> asio::awaitable<std::string> {
        asio::steady_timer never(io, std::chrono::hours(1));
        auto result =
            co_await transport::with_timeout<error_code>(never.async_wait(asio::deferred), 1);
        co_return result ? "finished" : transport::deadline_elapsed().text;
    }());
    EXPECT_EQ(finished, "deadline has elapsed");
}

}  // namespace
