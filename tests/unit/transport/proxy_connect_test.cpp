// The HTTP CONNECT handshake against a capture server on loopback: the exact request bytes, the
// replies that fail it, the bound on the reply header, and the tunnel's first bytes.
#include <gtest/gtest.h>

#include <string>

#include "capture_peer.hpp"
#include "support/scripted_stream.hpp"
#include "transport/proxy.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using transport::ByteStream;
using transport::Proxy;
using transport::TargetAddress;

const std::string kRequest = "CONNECT localhost:21116 HTTP/1.1\r\nHost: localhost:21116\r\n\r\n";

Proxy http_proxy(const char* text = "http://127.0.0.1:3128") {
    return Proxy::from_settings(text, 5000).value();
}

TargetAddress target(const char* text) {
    return TargetAddress::parse(text).value();
}

// Connects to the peer, runs the handshake, and describes the outcome: the error text, or "ok"
// and the first `tunnel_bytes` bytes read through the tunnel.
asio::awaitable<std::string> handshake(tcp::endpoint peer, Proxy proxy, TargetAddress to,
                                       std::size_t tunnel_bytes = 0) {
    auto stream = co_await capture::connect_to(peer);
    auto tunnel = co_await transport::http_connect_handshake(std::move(stream), proxy, to);
    if (!tunnel) {
        co_return tunnel.error().text();
    }
    co_return "ok " + co_await capture::read_exactly(tunnel.value(), tunnel_bytes);
}

struct Exchange {
    std::string outcome;
    std::string received;
};

Exchange exchange(std::string reply, bool close_at_end = false, Proxy proxy = http_proxy(),
                  const char* to = "localhost:21116", std::size_t tunnel_bytes = 0) {
    asio::io_context io;
    capture::Peer peer(io);
    peer.start({{0, "\r\n\r\n", std::move(reply)}}, close_at_end);
    auto outcome = capture::run(io, handshake(peer.endpoint(), proxy, target(to), tunnel_bytes));
    return {outcome, peer.received};
}

std::string header_of_length(std::size_t length) {
    const std::string head = "HTTP/1.1 200 Connection established\r\nX-Pad: ";
    const std::string tail = "\r\n\r\n";
    return head + std::string(length - head.size() - tail.size(), 'x') + tail;
}

TEST(ProxyConnectTest, SendsTheExactRequest) {
    const auto plain = exchange("HTTP/1.1 200 OK\r\n\r\n");
    EXPECT_EQ(plain.outcome, "ok ");
    EXPECT_EQ(plain.received, kRequest);
    EXPECT_EQ(plain.received.size(), 59u);

    auto proxy = http_proxy();
    proxy.set_credentials("user", "pass");
    const auto authorised = exchange("HTTP/1.1 200 OK\r\n\r\n", false, proxy);
    EXPECT_EQ(authorised.received,
              "CONNECT localhost:21116 HTTP/1.1\r\nHost: localhost:21116\r\n"
              "Proxy-Authorization: Basic dXNlcjpwYXNz\r\n\r\n");
    EXPECT_EQ(authorised.received.size(), 100u);

    const auto v6 = exchange("HTTP/1.1 200 OK\r\n\r\n", false, http_proxy(), "[::1]:21116");
    EXPECT_EQ(v6.received, "CONNECT [::1]:21116 HTTP/1.1\r\nHost: [::1]:21116\r\n\r\n");
}

TEST(ProxyConnectTest, TheUrlsCredentialsGoOutDecoded) {
    const auto sent =
        exchange("HTTP/1.1 200 OK\r\n\r\n", false, http_proxy("http://u:p@ss@127.0.0.1:3128"));
    EXPECT_NE(sent.received.find("Proxy-Authorization: Basic dTpwQHNz\r\n"), std::string::npos)
        << sent.received;
}

TEST(ProxyConnectTest, RepliesThatFail) {
    std::string seventeen = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 17; ++i) {
        seventeen += "X-" + std::to_string(i) + ": v\r\n";
    }
    const struct {
        std::string reply;
        bool close;
        std::string want;
    } cases[] = {
        {"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", false,
         "The HTTP code is not equal 200: 407"},
        {"HTTP/1.0 403 Forbidden\r\nContent-Length: 0\r\n\r\n", false,
         "The HTTP code is not equal 200: 403"},
        {"HTTP/1.1 200 OK\r\nVia: p", true, "The end of file is reached"},
        {"", true, "The end of file is reached"},
        {seventeen + "\r\n", false, "HTTP parse error: header limit exceeded"},
        {"hello\r\n\r\n", false, "HTTP parse error: bad version"},
        {"\r\n\r\n", false, "No HTTP code was found in the response"},
        {header_of_length(4097), false, "The maximum response header length is exceeded: 4097"},
        {std::string(5000, 'x'), false, "The maximum response header length is exceeded: 4097"},
        {"HTTP/1.1 200 \xff\r\n\r\n", false, "IO Error: stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply.substr(0, 60));
        EXPECT_EQ(exchange(c.reply, c.close).outcome, c.want);
    }
}

TEST(ProxyConnectTest, RepliesThatPass) {
    std::string sixteen = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 16; ++i) {
        sixteen += "X-" + std::to_string(i) + ": v\r\n";
    }
    const std::string cases[] = {
        "HTTP/1.1 200 Connection established\r\n\r\n",
        "HTTP/1.0 200 OK\r\nProxy-agent: test\r\n\r\n",
        "\r\nHTTP/1.1 200 OK\r\n\r\n",
        sixteen + "\r\n",
        header_of_length(4096),
    };
    for (const auto& reply : cases) {
        SCOPED_TRACE(reply.substr(0, 60));
        EXPECT_EQ(exchange(reply).outcome, "ok ");
    }
}

TEST(ProxyConnectTest, BytesAfterTheHeaderComeFirstInTheTunnel) {
    const auto tunnel =
        exchange("HTTP/1.1 200 OK\r\n\r\nearly bytes", false, http_proxy(), "localhost:21116", 11);
    EXPECT_EQ(tunnel.outcome, "ok early bytes");
}

// Over a scripted stream the whole reply and the tunnel's first bytes arrive in one read, so
// they are in the handshake's buffer when it ends.
TEST(ProxyConnectTest, TheTunnelHandsOutTheBufferedBytesThenReadsOn) {
    asio::io_context io;
    using Step = test_support::ScriptedStream::Step;
    const std::string first = "HTTP/1.1 200 OK\r\n\r\nabcdef";
    test_support::ScriptedStream scripted(
        io.get_executor(), {Step{{first.begin(), first.end()}, {}}, Step{{'g', 'h'}, {}}});
    auto outcome = capture::run(io, [&]() -> asio::awaitable<std::string> {
        auto tunnel = co_await transport::http_connect_handshake(
            ByteStream::adapt(std::move(scripted)), http_proxy(), target("localhost:21116"));
        if (!tunnel) {
            co_return tunnel.error().text();
        }
        std::string out;
        char buffer[4];
        for (;;) {
            const auto [ec, count] = co_await tunnel->async_read_some(
                asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
            if (ec) {
                co_return out + "|" + ec.message();
            }
            out += std::string(buffer, count) + ",";
        }
    }());
    EXPECT_EQ(outcome, "abcd,ef,gh,|End of file");
}

TEST(ProxyConnectTest, AWriteThatTakesNothingFails) {
    asio::io_context io;
    test_support::ScriptedStream scripted(io.get_executor());
    scripted.max_write = 0;
    auto outcome = capture::run(io, [&]() -> asio::awaitable<std::string> {
        auto tunnel = co_await transport::http_connect_handshake(
            ByteStream::adapt(std::move(scripted)), http_proxy(), target("localhost:21116"));
        co_return tunnel ? "ok" : tunnel.error().text();
    }());
    EXPECT_EQ(outcome, "IO Error: failed to write whole buffer");
}

TEST(ProxyConnectTest, ChecksHeadersOnTheirOwn) {
    EXPECT_FALSE(transport::check_connect_reply("HTTP/1.1 200 OK\r\n\r\n"));
    const auto refused = transport::check_connect_reply("HTTP/1.1 502 Bad Gateway\r\n\r\n");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind, transport::ProxyError::Kind::HttpCode200);
    EXPECT_EQ(refused->number, 502u);
}

}  // namespace
