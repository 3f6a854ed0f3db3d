// The connects against capture servers on loopback, with the proxy set in test settings: which
// credentials the proxy sees, the local address the stream records, the trace lines, the errors of
// each step, that a failing proxy never falls back to a direct connection, and the target text that
// `connect_to_target` hands on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture_peer.hpp"
#include "platform/log.hpp"
#include "support/transport_settings.hpp"
#include "transport/connect.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::make_address;
using asio::ip::tcp;

const std::string kPlainRequest =
    "CONNECT localhost:21116 HTTP/1.1\r\nHost: localhost:21116\r\n\r\n";
const std::string kOk = "HTTP/1.1 200 Connection established\r\n\r\n";

std::string with_port(std::string text, std::uint16_t port) {
    const auto at = text.find("PORT");
    return at == std::string::npos ? text : text.replace(at, 4, std::to_string(port));
}

// What a connect gave: "ok" and whether its local address is the one the peer saw, or the error.
struct Outcome {
    std::string text;
    tcp::endpoint local;
};

class ConnectTest : public ::testing::Test {
  protected:
    void set_proxy(std::string url, std::string username = "", std::string password = "") {
        settings.proxy_record =
            transport::ProxyRecord{std::move(url), std::move(username), std::move(password)};
    }

    Outcome connect(asio::io_context& io, std::string target,
                    std::optional<tcp::endpoint> local = std::nullopt,
                    std::uint64_t timeout_ms = 5000) {
        return capture::run(io, [&]() -> asio::awaitable<Outcome> {
            auto stream =
                co_await transport::connect_stream(std::move(target), local, timeout_ms, settings);
            if (!stream) {
                co_return Outcome{stream.error().text, {}};
            }
            co_return Outcome{stream->is_tcp() ? "ok" : "not tcp", stream->local_addr()};
        }());
    }

    // Connects through an HTTP capture proxy that answers `reply`; the outcome and the bytes the
    // proxy received.
    std::pair<std::string, std::string> through_http(std::string url, std::string username,
                                                     std::string password, std::string reply) {
        asio::io_context io;
        capture::Peer peer(io);
        peer.start({{0, "\r\n\r\n", std::move(reply)}}, false);
        set_proxy(with_port(std::move(url), peer.endpoint().port()), std::move(username),
                  std::move(password));
        const auto outcome = connect(io, "localhost:21116");
        const bool local_seen = outcome.local == peer.remote && outcome.local.port() != 0;
        const auto text = outcome.text == "ok" ? std::string(local_seen ? "ok" : "ok, other local")
                                               : outcome.text;
        return {text, peer.received};
    }

    test_support::TestTransportSettings settings;
};

TEST_F(ConnectTest, WithoutAProxyTheConnectIsDirect) {
    asio::io_context io;
    capture::Peer peer(io);
    peer.start({}, false);
    const auto outcome =
        connect(io, "127.0.0.1:" + std::to_string(peer.endpoint().port()), std::nullopt);
    EXPECT_EQ(outcome.text, "ok");
    EXPECT_EQ(outcome.local, peer.remote);
    asio::io_context refused;
    EXPECT_EQ(connect(refused, "127.0.0.1:1").text, "Failed to connect to 127.0.0.1:1");
}

TEST_F(ConnectTest, TheHttpProxySeesTheCredentialsInForce) {
    const std::string settings_auth = "Proxy-Authorization: Basic dXNlcjpwYXNz\r\n";  // user:pass
    const std::string url_auth = "Proxy-Authorization: Basic dTpw\r\n";               // u:p
    struct Case {
        const char* url;
        const char* username;
        const char* password;
        std::string auth;
    };
    const std::vector<Case> cases = {
        {"http://127.0.0.1:PORT", "", "", ""},
        {"http://127.0.0.1:PORT", "user", "pass", settings_auth},
        {"http://u:p@127.0.0.1:PORT", "user", "pass", settings_auth},
        // Settings credentials count only when both are non-empty.
        {"http://u:p@127.0.0.1:PORT", "user", "", url_auth},
        {"http://u:p@127.0.0.1:PORT", "", "pass", url_auth},
        {"http://127.0.0.1:PORT", "user", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " " + c.username + "/" + c.password);
        const auto [outcome, received] = through_http(c.url, c.username, c.password, kOk);
        EXPECT_EQ(outcome, "ok");
        EXPECT_EQ(received, "CONNECT localhost:21116 HTTP/1.1\r\nHost: localhost:21116\r\n" +
                                c.auth + "\r\n");
    }
}

TEST_F(ConnectTest, AProxyRefusalIsTheConnectsError) {
    const auto [outcome, received] =
        through_http("http://127.0.0.1:PORT", "", "", "HTTP/1.1 407 Proxy Authentication\r\n\r\n");
    EXPECT_EQ(outcome, "The HTTP code is not equal 200: 407");
    EXPECT_EQ(received, kPlainRequest);
}

TEST_F(ConnectTest, TheSocks5ProxyTunnelsToTheTarget) {
    asio::io_context io;
    capture::Peer peer(io);
    const std::string host = "localhost";
    const std::string request = std::string("\x05\x01\x00\x03", 4) + char(host.size()) + host +
                                std::string("\x52\x7c", 2);  // port 21116
    peer.start({{3, "", std::string("\x05\x00", 2)},
                {request.size(), "", std::string("\x05\x00\x00\x01\x7f\x00\x00\x01\x52\x7c", 10)}},
               false);
    set_proxy(with_port("socks5://127.0.0.1:PORT", peer.endpoint().port()));
    const auto outcome = connect(io, "localhost:21116");
    EXPECT_EQ(outcome.text, "ok");
    EXPECT_EQ(outcome.local, peer.remote);
    EXPECT_EQ(peer.received, std::string("\x05\x01\x00", 3) + request);
}

TEST_F(ConnectTest, EachProxyKindTracesItsSteps) {
    struct Case {
        const char* url;
        capture::Step step;
        std::string line;
        std::string outcome;
    };
    const std::vector<Case> cases = {
        {"http://127.0.0.1:PORT", {0, "\r\n\r\n", kOk}, "http", "ok"},
        {"127.0.0.1:PORT",
         {3, "", std::string("\x05\xff", 2)},
         "socket5",
         "SOCKS5 proxy: no acceptable authentication method"},
        // The peer closes at once: the portable attempt fails, and the platform stack waits on
        // a second connection that the peer never takes.
        {"https://127.0.0.1:PORT", {}, "https", "deadline has elapsed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        asio::io_context io;
        capture::Peer peer(io);
        peer.start({c.step}, true);
        set_proxy(with_port(c.url, peer.endpoint().port()));
        platform::log::ScopedCapture capture;
        const auto outcome = connect(io, "localhost:21116");
        EXPECT_EQ(outcome.text, c.outcome);
        std::vector<std::string> lines;
        for (const auto& record : capture->records()) {
            if (record.target == "wmx_common::proxy" &&
                record.level == platform::log::Level::trace) {
                lines.push_back(record.message);
            }
        }
        EXPECT_EQ(lines, (std::vector<std::string>{
                             "Connect to proxy server", "Resolving socket address",
                             "Connect to remote " + c.line + " proxy server: 127.0.0.1:" +
                                 std::to_string(peer.endpoint().port())}));
    }
}

TEST_F(ConnectTest, StepsThatFailBeforeTheHandshake) {
    struct Case {
        std::string proxy;
        std::string target;
        std::string error;
    };
    // Port 1 on loopback refuses; the target is parsed before the proxy is connected to.
    const std::vector<Case> cases = {
        {"user:pw@proxy.example:3128", "localhost:21116",
         "The url is error: ***@proxy.example:3128"},
        {"http://127.0.0.1:1", "server:99999", "Target parse error: invalid address format"},
        {"http://127.0.0.1:1", "server", "Target parse error: invalid address format"},
        {"http://127.0.0.1:1", std::string(256, 'h') + ":1", "Target parse error: overlong domain"},
        {"http://127.0.0.1:1", "localhost:21116", "Connection refused (os error 111)"},
        {"socks5://127.0.0.1:1", "localhost:21116", "Connection refused (os error 111)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.proxy + " " + c.target.substr(0, 20));
        set_proxy(c.proxy);
        asio::io_context io;
        EXPECT_EQ(connect(io, c.target).text, c.error);
    }
}

TEST_F(ConnectTest, ADeadProxyNeverFallsBackToADirectConnection) {
    asio::io_context io;
    tcp::acceptor target(io, tcp::endpoint(make_address("127.0.0.1"), 0));
    for (const char* proxy : {"http://127.0.0.1:1", "127.0.0.1:1"}) {
        set_proxy(proxy);
        const auto outcome =
            connect(io, "127.0.0.1:" + std::to_string(target.local_endpoint().port()));
        EXPECT_EQ(outcome.text, "Connection refused (os error 111)");
        io.restart();
    }
    // A direct connect would have been queued on the listener before the connect returned.
    target.non_blocking(true);
    boost::system::error_code ec;
    tcp::socket accepted(io);
    target.accept(accepted, ec);
    EXPECT_EQ(ec, asio::error::would_block);
}

TEST_F(ConnectTest, AHandshakeWithoutAnAnswerRunsIntoTheDeadline) {
    for (const char* url : {"http://127.0.0.1:PORT", "socks5://127.0.0.1:PORT"}) {
        SCOPED_TRACE(url);
        asio::io_context io;
        capture::Peer silent(io);
        silent.start({}, false);
        set_proxy(with_port(url, silent.endpoint().port()));
        EXPECT_EQ(connect(io, "localhost:21116", std::nullopt, 200).text, "deadline has elapsed");
    }
}

TEST_F(ConnectTest, ASecondConnectLeavesFromTheFirstOnesLocalAddress) {
    asio::io_context io;
    capture::Peer first(io);
    capture::Peer second(io);
    first.start({{0, "\r\n\r\n", kOk}}, true);
    second.start({{0, "\r\n\r\n", kOk}}, true);
    const auto proxy = [](const capture::Peer& peer) {
        return "http://127.0.0.1:" + std::to_string(peer.endpoint().port());
    };
    const auto outcomes = capture::run(io, [&]() -> asio::awaitable<std::string> {
        set_proxy(proxy(first));
        auto a =
            co_await transport::connect_stream("localhost:21116", std::nullopt, 5000, settings);
        if (!a) {
            co_return a.error().text;
        }
        // The first connection stays open while the second leaves from its address.
        set_proxy(proxy(second));
        auto b =
            co_await transport::connect_stream("localhost:21116", a->local_addr(), 5000, settings);
        if (!b) {
            co_return b.error().text;
        }
        co_return std::string(a->local_addr() == b->local_addr() ? "same" : "other") + " local";
    }());
    EXPECT_EQ(outcomes, "same local");
    EXPECT_EQ(first.remote, second.remote);
    EXPECT_NE(first.remote.port(), 0);
}

TEST_F(ConnectTest, ConnectToTargetHandsOnTheCallersText) {
    struct Case {
        const char* allow_websocket;
        const char* target;
        std::string outcome;
        std::string received;
    };
    const std::vector<Case> cases = {
        {"N", "localhost:21116", "ok", kPlainRequest},
        {"N", "[::1]:21116", "ok", "CONNECT [::1]:21116 HTTP/1.1\r\nHost: [::1]:21116\r\n\r\n"},
        // Mapped to "ws://127.0.0.1:21118", which goes to the WebSocket road, not the proxy;
        // what answers there (most likely nothing) is not this test's concern.
        {"Y", "127.0.0.1:21116", "websocket road", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.allow_websocket) + " " + c.target);
        settings.allow_websocket_option = c.allow_websocket;
        asio::io_context io;
        capture::Peer peer(io);
        // A peer that no client reaches is never started, so the run can end.
        if (!c.received.empty()) {
            peer.start({{0, "\r\n\r\n", kOk}}, true);
        }
        set_proxy(with_port("http://127.0.0.1:PORT", peer.endpoint().port()));
        auto outcome = capture::run(io, [&]() -> asio::awaitable<std::string> {
            auto stream = co_await transport::connect_to_target(c.target, 5000, settings);
            if (!stream) {
                co_return stream.error().text;
            }
            co_return stream->is_tcp() ? "ok" : "not tcp";
        }());
        if (c.outcome == "websocket road") {
            EXPECT_NE(outcome, "ok");
        } else {
            EXPECT_EQ(outcome, c.outcome);
        }
        EXPECT_EQ(peer.received, c.received);
    }
}

}  // namespace
