// The direct connect of `TcpTransport` on loopback: the address loop and its error, the local
// address it records and reuses, the connect time-out given to each address, target texts, and
// a message round trip between two transports over a real connection.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "capture_peer.hpp"
#include "support/blocking_resolver.hpp"
#include "transport/tcp.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::make_address;
using asio::ip::tcp;
using transport::ByteStream;
using transport::TcpTransport;

const auto kLoopback = make_address("127.0.0.1");
// Nothing listens on port 1 of loopback: a connect there is refused at once.
const tcp::endpoint kRefusing(kLoopback, 1);

std::string outcome(const platform::Result<TcpTransport>& transport) {
    return transport ? "connected" : transport.error().text;
}

std::string port_text(const tcp::acceptor& acceptor) {
    return std::to_string(acceptor.local_endpoint().port());
}

TEST(TcpConnectTest, TwoConnectsFromOneLocalPortReachTwoListeners) {
    asio::io_context io;
    tcp::acceptor first(io, tcp::endpoint(kLoopback, 0));
    tcp::acceptor second(io, tcp::endpoint(kLoopback, 0));
    auto seen = capture::run(io, [&]() -> asio::awaitable<std::string> {
        auto a = co_await TcpTransport::connect("127.0.0.1:" + port_text(first),
                                                tcp::endpoint(kLoopback, 0), 5000);
        if (!a) {
            co_return "first: " + a.error().text;
        }
        const auto local = a->local_addr();
        EXPECT_NE(local.port(), 0);
        EXPECT_EQ(local.address(), kLoopback);
        // The first connection stays open while the second leaves from its address and port.
        auto b = co_await TcpTransport::connect("127.0.0.1:" + port_text(second), local, 5000);
        if (!b) {
            co_return "second: " + b.error().text;
        }
        EXPECT_EQ(b->local_addr(), local);
        auto one = co_await first.async_accept(asio::use_awaitable);
        auto two = co_await second.async_accept(asio::use_awaitable);
        co_return std::to_string(one.remote_endpoint() == local) +
            std::to_string(two.remote_endpoint() == local);
    }());
    EXPECT_EQ(seen, "11");
}

TEST(TcpConnectTest, AConnectWithoutLocalAddressRecordsTheOneTheSystemChose) {
    asio::io_context io;
    tcp::acceptor listener(io, tcp::endpoint(kLoopback, 0));
    auto local = capture::run(io, [&]() -> asio::awaitable<tcp::endpoint> {
        auto t =
            co_await TcpTransport::connect("127.0.0.1:" + port_text(listener), std::nullopt, 5000);
        auto peer = co_await listener.async_accept(asio::use_awaitable);
        EXPECT_TRUE(t);
        EXPECT_EQ(peer.remote_endpoint(), t->local_addr());
        co_return t ? t->local_addr() : tcp::endpoint();
    }());
    EXPECT_EQ(local.address(), kLoopback);
    EXPECT_NE(local.port(), 0);
}

TEST(TcpConnectTest, ARefusedTargetFailsWithItsOwnText) {
    asio::io_context io;
    auto result = capture::run(io, [&]() -> asio::awaitable<std::string> {
        co_return outcome(co_await TcpTransport::connect("127.0.0.1:1", std::nullopt, 5000));
    }());
    EXPECT_EQ(result, "Failed to connect to 127.0.0.1:1");
}

TEST(TcpConnectTest, OfARefusingAndAnAcceptingAddressTheAcceptingOneWins) {
    asio::io_context io;
    tcp::acceptor listener(io, tcp::endpoint(kLoopback, 0));
    auto result = capture::run(io, [&]() -> asio::awaitable<std::string> {
        std::vector<tcp::endpoint> addresses{kRefusing, listener.local_endpoint(), kRefusing};
        auto t = co_await TcpTransport::connect_addresses(std::move(addresses), "server:21116",
                                                          std::nullopt, 5000);
        if (!t) {
            co_return t.error().text;
        }
        auto peer = co_await listener.async_accept(asio::use_awaitable);
        co_return peer.remote_endpoint() == t->local_addr() ? "accepted" : "another peer";
    }());
    EXPECT_EQ(result, "accepted");
}

TEST(TcpConnectTest, NoAddressAtAllFailsWithTheTargetText) {
    asio::io_context io;
    auto result = capture::run(io, [&]() -> asio::awaitable<std::string> {
        co_return outcome(co_await TcpTransport::connect_addresses(
            std::vector<tcp::endpoint>(), "server:21116", std::nullopt, 5000));
    }());
    EXPECT_EQ(result, "Failed to connect to server:21116");
}

// localhost may name ::1 before 127.0.0.1; the listener has only the latter.
TEST(TcpConnectTest, AHostNameIsResolvedAndItsAddressesTriedInTurn) {
    asio::io_context io;
    tcp::acceptor listener(io, tcp::endpoint(kLoopback, 0));
    auto result = capture::run(io, [&]() -> asio::awaitable<std::string> {
        co_return outcome(
            co_await TcpTransport::connect("localhost:" + port_text(listener), std::nullopt, 5000));
    }());
    EXPECT_EQ(result, "connected");
}

TEST(TcpConnectTest, ABracketedIpv6TargetIsALiteralAddress) {
    asio::io_context io;
    tcp::acceptor listener(io);
    boost::system::error_code ec;
    listener.open(tcp::v6(), ec);
    if (!ec) {
        listener.bind(tcp::endpoint(make_address("::1"), 0), ec);
    }
    if (ec) {
        GTEST_SKIP() << "no IPv6 loopback here: " << ec.message();
    }
    listener.listen();
    auto local = capture::run(io, [&]() -> asio::awaitable<tcp::endpoint> {
        auto t = co_await TcpTransport::connect("[::1]:" + port_text(listener), std::nullopt, 5000);
        co_return t ? t->local_addr() : tcp::endpoint();
    }());
    EXPECT_EQ(local.address(), make_address("::1"));
    EXPECT_NE(local.port(), 0);
}

TEST(TcpConnectTest, TargetsThatNameNoSocketAddressFail) {
    struct Case {
        const char* target;
        const char* error;
    };
    const Case cases[] = {
        {"127.0.0.1", "invalid socket address"},
        {"127.0.0.1:99999", "invalid socket address"},
        {"127.0.0.1:", "invalid socket address"},
        // A service name is no port.
        {"localhost:http", "invalid socket address"},
        {"::1:80x", "invalid socket address"},
    };
    for (const auto& c : cases) {
        asio::io_context io;
        auto result = capture::run(io, [&]() -> asio::awaitable<std::string> {
            co_return outcome(co_await TcpTransport::connect(c.target, std::nullopt, 5000));
        }());
        EXPECT_EQ(result, c.error) << c.target;
    }
}

TEST(TcpConnectTest, ALocalAddressOfTheOtherFamilyReachesNothing) {
    asio::io_context io;
    tcp::acceptor listener(io, tcp::endpoint(kLoopback, 0));
    const auto target = "127.0.0.1:" + port_text(listener);
    auto result = capture::run(io, [&]() -> asio::awaitable<std::string> {
        co_return outcome(
            co_await TcpTransport::connect(target, tcp::endpoint(tcp::v6(), 0), 5000));
    }());
    EXPECT_EQ(result, "Failed to connect to " + target);
}

// Each address gets the full time-out: two addresses that never answer take two of them.
TEST(TcpConnectTest, EachAddressOfAFullListenerRunsIntoItsOwnTimeOut) {
    asio::io_context io;
    // A backlog of 0 holds one connection that is never accepted; later SYNs are dropped.
    tcp::acceptor listener(io);
    listener.open(tcp::v4());
    listener.bind(tcp::endpoint(kLoopback, 0));
    listener.listen(0);
    constexpr std::uint64_t timeout_ms = 200;
    auto result = capture::run(io, [&]() -> asio::awaitable<std::string> {
        auto filler =
            co_await TcpTransport::connect("127.0.0.1:" + port_text(listener), std::nullopt, 5000);
        if (!filler) {
            co_return "filler: " + filler.error().text;
        }
        const auto start = std::chrono::steady_clock::now();
        std::vector<tcp::endpoint> addresses(2, listener.local_endpoint());
        auto late = co_await TcpTransport::connect_addresses(std::move(addresses), "full:1",
                                                             std::nullopt, timeout_ms);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_GE(elapsed, std::chrono::milliseconds(2 * timeout_ms));
        EXPECT_LT(elapsed, std::chrono::seconds(10));
        co_return outcome(late);
    }());
    EXPECT_EQ(result, "Failed to connect to full:1");
}

TEST(TcpConnectTest, AMessageCrossesARealConnectionAndTheCloseEndsTheStream) {
    asio::io_context io;
    tcp::acceptor listener(io, tcp::endpoint(kLoopback, 0));
    namespace rp = transport::rendezvous_proto;
    auto result = capture::run(io, [&]() -> asio::awaitable<std::string> {
        auto client =
            co_await TcpTransport::connect("127.0.0.1:" + port_text(listener), std::nullopt, 5000);
        if (!client) {
            co_return client.error().text;
        }
        auto accepted = co_await listener.async_accept(asio::use_awaitable);
        const auto server_local = accepted.local_endpoint();
        std::optional<TcpTransport> server(
            std::in_place, ByteStream::from_socket(std::move(accepted)), server_local);
        rp::RendezvousMessage request;
        request.set(rp::NatProbeRequest{}).serial = 42;
        if (auto sent = co_await client->send_message(request); !sent) {
            co_return sent.error().text;
        }
        auto got = co_await server->next_frame_timeout(5000);
        if (!got || !got.value()) {
            co_return "no frame at the server";
        }
        EXPECT_EQ(rp::RendezvousMessage::parse(*got.value()).value(), request);
        server.reset();
        auto end = co_await client->next_frame_timeout(5000);
        co_return end && !end.value() ? "end" : "no end";
    }());
    EXPECT_EQ(result, "end");
}

// The direct road resolves before any timer: a look-up slower than the connect time-out still
// leads to a connection, each address then getting the full time-out.
TEST(TcpConnectTest, TheTimeOutDoesNotCoverTheLookup) {
    asio::io_context io;
    tcp::acceptor listener(io, tcp::endpoint(kLoopback, 0));
    test_support::BlockingResolver resolver(
        transport::LookupResult{{}, {kRefusing, listener.local_endpoint()}});
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        resolver.open();
    });
    auto result = capture::run(io, [&]() -> asio::awaitable<std::string> {
        auto t = co_await TcpTransport::connect("slow.test:" + port_text(listener), std::nullopt,
                                                100, resolver.resolver());
        co_return t ? "connected to " + std::to_string(t->local_addr().address().is_loopback())
                    : t.error().text;
    }());
    opener.join();
    EXPECT_EQ(result, "connected to 1");
    EXPECT_EQ(resolver.asked(), (std::vector<std::string>{"slow.test"}));
}

TEST(TcpConnectTest, ALookupErrorIsReturnedAsItCame) {
    asio::io_context io;
    test_support::BlockingResolver resolver(
        transport::LookupResult{asio::error::host_not_found, {}}, 1);
    auto result = capture::run(io, [&]() -> asio::awaitable<std::string> {
        co_return outcome(co_await TcpTransport::connect("nowhere.test:1", std::nullopt, 100,
                                                         resolver.resolver()));
    }());
    EXPECT_EQ(result, "Host not found (authoritative)");
}

}  // namespace
