// The WebSocket connect against real peers, each test in a private network namespace of its own
// so that the fixed ports never meet another run's: an in-process listener that records the
// opening request and answers by a chosen rule (or never speaks), and a python3-websockets echo
// server started from Debian's /usr/bin/python3 and stopped by its pid.
#include <regex>
#include <string>
#include <vector>

#include "websocket_peer_fixture.hpp"

namespace {

namespace asio = boost::asio;
using ws_peer::Recorder;
using ws_peer::run_until_done;
using WebSocketPeersTest = ws_peer::WebSocketPeersTest;

constexpr const char* kUrl = "ws://127.0.0.1:21118";

TEST_F(WebSocketPeersTest, SendsTheExactRequestAndKeepsTheLocalAddress) {
    Recorder peer(io, ws_peer::proper_answer);
    ASSERT_EQ(connect(io, kUrl, 5000), "ok");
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
    for (const auto& [answer, text] : ws_peer::refused_answers()) {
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
    EXPECT_EQ(echoed, std::string("\x01\x02\x03\x00\xff", 5));
}

}  // namespace
