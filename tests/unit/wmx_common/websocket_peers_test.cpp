// The WebSocket connect against real peers, each test in a private network namespace of its own
// so that the fixed ports never meet another run's: an in-process listener that records the
// opening request and answers by a chosen rule (or never speaks), and a python3-websockets echo
// server started from Debian's /usr/bin/python3 and stopped by its pid.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "netns_peer.hpp"
#include "platform/log.hpp"
#include "support/store_test.hpp"
#include "wmx_common/websocket_connect.hpp"
#include "ws_handshake_peer.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

constexpr std::uint16_t kPort = 21118;
// Names the fixed port that `Recorder` and the echo server bind, so it must change together with
// `kPort`. It has no path, which the connect sends as "GET /", while the warning quotes the URL as
// written here, with no slash added.
constexpr const char* kUrl = "ws://127.0.0.1:21118";

// Takes connections on the fixed port; answers each request by `answer`, or, without one,
// reads and never speaks.
class Recorder {
  public:
    Recorder(asio::io_context& io, std::optional<ws_peer::Answer> answer)
        : acceptor_(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), kPort)),
          answer_(std::move(answer)) {
        asio::co_spawn(io, serve(), asio::detached);
    }

    int connections = 0;
    std::string received;
    tcp::endpoint client;

  private:
    asio::awaitable<void> serve() {
        for (;;) {
            auto [ec, socket] =
                co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
            if (ec) {
                co_return;
            }
            ++connections;
            client = socket.remote_endpoint();
            sockets_.push_back(std::move(socket));
            if (answer_) {
                co_await ws_peer::answer_one(sockets_.back(), *answer_, received);
            }
        }
    }

    tcp::acceptor acceptor_;
    std::optional<ws_peer::Answer> answer_;
    std::vector<tcp::socket> sockets_;
};

// Runs `client` until it ends, whatever else still waits on `io`.
template <class T>
T run_until_done(asio::io_context& io, asio::awaitable<T> client) {
    std::optional<T> result;
    asio::co_spawn(io, std::move(client), [&](std::exception_ptr failure, T value) {
        if (failure) {
            std::rethrow_exception(failure);
        }
        result.emplace(std::move(value));
        io.stop();
    });
    io.restart();
    io.run();
    return std::move(*result);
}

class WebSocketPeersTest : public test_support::StoreTest {
  protected:
    void SetUp() override {
        if (!netns::enter_private_namespace()) {
            GTEST_SKIP() << "unshare(CLONE_NEWNET) is refused here (" << std::strerror(errno)
                         << "); the WebSocket peer tests need a private network namespace (root)";
        }
    }

    // The connect's outcome: "ok" with the transport kept in `transport`, or the error text.
    std::string connect(asio::io_context& context, std::string url, std::uint64_t timeout_ms) {
        return run_until_done(context, [&]() -> asio::awaitable<std::string> {
            auto result = co_await wmx_common::connect_websocket(url, timeout_ms, store());
            if (!result) {
                co_return result.error().text;
            }
            transport.emplace(std::move(result).value());
            co_return "ok";
        }());
    }

    void start_echo_server() {
        const auto script = temp.path() / "echo.py";
        std::ofstream(script) << "import asyncio, sys, websockets\n"
                                 "async def echo(ws, path=None):\n"
                                 "    async for message in ws:\n"
                                 "        await ws.send(message)\n"
                                 "async def main():\n"
                                 "    async with websockets.serve(echo, '127.0.0.1', "
                              << kPort
                              << "):\n"
                                 "        await asyncio.Future()\n"
                                 "asyncio.run(main())\n";
        const auto log = temp.path() / "echo.log";
        daemon_ = std::make_unique<netns::Daemon>(
            std::vector<std::string>{"/usr/bin/python3", script.string()}, log);
        ASSERT_TRUE(daemon_->listening(kPort)) << test_support::read_file(log);
    }

    // Beast's streams belong to a service of their io_context: the context outlives the transport.
    asio::io_context io;
    std::optional<wmx_common::WsTransport> transport;
    platform::log::ScopedCapture capture{platform::log::Level::warn};

  private:
    std::unique_ptr<netns::Daemon> daemon_;
};

TEST_F(WebSocketPeersTest, SendsTheExactRequestAndKeepsTheLocalAddress) {
    Recorder peer(io, ws_peer::proper_answer);
    ASSERT_EQ(connect(io, kUrl, 5000), "ok");
    // `regex_match` must consume the whole request, so an extra, missing or reordered header
    // fails. The key is 16 bytes in base64: 21 characters carry 126 of the 128 bits, and the 22nd
    // holds the last two, which leaves only A, Q, g or w before "==".
    const std::regex exact(
        "GET / HTTP/1\\.1\r\nHost: 127\\.0\\.0\\.1:21118\r\nConnection: Upgrade\r\n"
        "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
        "Sec-WebSocket-Key: [A-Za-z0-9+/]{21}[AQgw]==\r\n\r\n");
    EXPECT_TRUE(std::regex_match(peer.received, exact)) << peer.received;
    EXPECT_EQ(peer.connections, 1);
    EXPECT_NE(transport->local_addr().port(), 0);
    EXPECT_EQ(transport->local_addr(), peer.client);
    EXPECT_TRUE(capture->messages().empty());
}

TEST_F(WebSocketPeersTest, AWrongAnswerFailsAfterOneAttempt) {
    const std::pair<ws_peer::Answer, const char*> cases[] = {
        {[](const std::string&) { return ws_peer::switching("s3pPLMBiTxaQ9kYGzzhZRbK+xOo="); },
         "WebSocket protocol error: "},
        {[](const std::string&) {
             return std::string("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
         },
         "HTTP error: 403 Forbidden"},
    };
    for (const auto& [answer, text] : cases) {
        SCOPED_TRACE(text);
        capture->clear();
        asio::io_context local_io;
        Recorder peer(local_io, answer);
        const auto outcome = connect(local_io, kUrl, 5000);
        EXPECT_TRUE(outcome.starts_with(text)) << outcome;
        EXPECT_EQ(peer.connections, 1);
        EXPECT_EQ(capture->messages(),
                  std::vector<std::string>{
                      "WebSocket connection failed with tls_type Plain: ws://127.0.0.1:21118, " +
                      outcome});
    }
}

TEST_F(WebSocketPeersTest, AMuteServerRunsOutOfTimeWithoutALog) {
    for (const std::uint64_t timeout_ms : {0, 300}) {
        SCOPED_TRACE(timeout_ms);
        asio::io_context local_io;
        Recorder peer(local_io, std::nullopt);
        EXPECT_EQ(connect(local_io, kUrl, timeout_ms), "deadline has elapsed");
        // An upper bound, not an exact count: with a limit of 0 the time may be up before the
        // recorder has taken the connection.
        EXPECT_LE(peer.connections, 1);
        EXPECT_TRUE(capture->messages().empty());
    }
}

TEST_F(WebSocketPeersTest, NobodyListeningIsAnIoError) {
    const auto outcome = connect(io, kUrl, 5000);
    EXPECT_TRUE(outcome.starts_with("IO error: ")) << outcome;
    EXPECT_EQ(capture->messages(),
              std::vector<std::string>{"WebSocket connection failed with tls_type Plain: " +
                                       std::string(kUrl) + ", " + outcome});
}

TEST_F(WebSocketPeersTest, AFrameRoundTripsThroughTheEchoServer) {
    start_echo_server();
    ASSERT_EQ(connect(io, std::string(kUrl) + "/ws/id", 5000), "ok");
    EXPECT_NE(transport->local_addr().port(), 0);
    const std::vector<std::uint8_t> frame_bytes = {1, 2, 3, 0, 255};
    // Runs on the same `io` as the connect, since the transport's stream belongs to it;
    // `run_until_done` restarts the context that the connect's run stopped. The closure is a
    // temporary, but it lives until this whole statement ends, so the coroutine's references stay
    // valid.
    const auto echoed = run_until_done(io, [&]() -> asio::awaitable<std::string> {
        auto sent = co_await transport->send_bytes(frame_bytes);
        if (!sent) {
            co_return sent.error().text;
        }
        auto frame = co_await transport->next_frame_timeout(5000);
        if (!frame) {
            co_return frame.error().text;
        }
        if (!frame.value()) {
            co_return std::string("end of stream");
        }
        co_return std::string(frame.value()->begin(), frame.value()->end());
    }());
    // The length is given because the fourth byte is zero: built from the literal alone, the
    // string would stop after three bytes.
    EXPECT_EQ(echoed, std::string("\x01\x02\x03\x00\xff", 5));
}

}  // namespace
