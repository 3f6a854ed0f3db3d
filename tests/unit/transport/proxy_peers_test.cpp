// The proxy handshakes against real proxies from Debian's packages: tinyproxy (HTTP CONNECT,
// plain and with Basic authentication) and microsocks (SOCKS5, plain and with a user name and
// password). Each test moves into a private network namespace of its own with loopback up, so
// the fixed ports never meet another run's, and starts its proxy from a configuration in a
// temporary folder; the proxy is stopped by its pid when the test ends. Behind the proxy a test
// server answers one line with the source port it saw, or, for the transport's connects, a
// NatProbeRequest frame with a NatProbeReply that carries that port.
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "capture_peer.hpp"
#include "nat_probe_peer.hpp"
#include "support/peer_test.hpp"
#include "support/temp_dir.hpp"
#include "support/transport_settings.hpp"
#include "transport/connect.hpp"
#include "transport/proxy.hpp"
#include "transport/rendezvous_proto/messages.hpp"
#include "transport/socks5.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::make_address;
using asio::ip::tcp;
using transport::ByteStream;
using transport::Proxy;
using transport::TargetAddress;
using transport::rendezvous_proto::NatProbeReply;
using transport::rendezvous_proto::NatProbeRequest;
using transport::rendezvous_proto::RendezvousMessage;

constexpr std::uint16_t kProxyPort = 8888;
constexpr std::uint16_t kTargetPort = 21116;
const auto kLoopback = make_address("127.0.0.1");

// Whether the socket tables of this namespace hold an established connection from `local` to
// 127.0.0.1:`remote_port`.
bool established(const tcp::endpoint& local, std::uint16_t remote_port) {
    if (!local.address().is_v4()) {
        return false;
    }
    char from[32];
    char to[32];
    std::snprintf(from, sizeof from, "%08X:%04X", htonl(local.address().to_v4().to_uint()),
                  local.port());
    std::snprintf(to, sizeof to, "0100007F:%04X", remote_port);
    return peer_process::tcp_table_has([&](const peer_process::TcpRow& row) {
        return row.local == from && row.remote == to && row.state == "01";
    });
}

class ProxyPeersTest : public ::testing::Test {
  protected:
    void SetUp() override { peer_test::enter_private_namespace_or_skip("the real-proxy tests"); }

    void start_tinyproxy(bool basic_auth) {
        peers_.start_tinyproxy({kProxyPort, basic_auth}, peer_process::Readiness::connect);
    }

    void start_microsocks(bool with_password) {
        peers_.start_microsocks(kProxyPort, with_password ? "user" : "",
                                with_password ? "pass" : "", peer_process::Readiness::connect);
    }

    // Connects through the proxy of `text` to the test server and exchanges one line. Returns
    // "seen port N, local kept" on success, else the error text.
    std::string round_trip(const std::string& text,
                           std::optional<transport::Credentials> settings = std::nullopt) {
        asio::io_context io;
        tcp::acceptor target(io, tcp::endpoint(kLoopback, kTargetPort));
        asio::co_spawn(io, answer_port(target), asio::detached);
        // The test server stops waiting once the client is done, whether or not it came.
        return capture::run(io, [&]() -> asio::awaitable<std::string> {
            auto outcome = co_await connect_through(text, std::move(settings));
            target.close();
            co_return outcome;
        }());
    }

    // Connects to the probe server with `connect_stream` through the proxy of the settings and
    // exchanges a NatProbeRequest. "ok" when the reply carries the source port the server saw
    // and the stream's local address is that of an established connection to the proxy, else
    // what went wrong.
    std::string probe_through(const std::string& url, const std::string& username = "",
                              const std::string& password = "") {
        transport_settings.proxy_record = transport::ProxyRecord{url, username, password};
        asio::io_context io;
        tcp::acceptor target(io, tcp::endpoint(kLoopback, kTargetPort));
        std::uint16_t seen = 0;
        asio::co_spawn(
            io,
            nat_probe_peer::answer_probe(target, seen, nat_probe_peer::kProbeRequestSerial7, true),
            asio::detached);
        return capture::run(io, [&]() -> asio::awaitable<std::string> {
            auto outcome = co_await probe_exchange(seen);
            target.close();
            co_return outcome;
        }());
    }

  private:
    asio::awaitable<std::string> probe_exchange(const std::uint16_t& seen) {
        auto stream = co_await transport::connect_stream("127.0.0.1:" + std::to_string(kTargetPort),
                                                         std::nullopt, 5000, transport_settings);
        if (!stream) {
            co_return stream.error().text;
        }
        const auto local = stream->local_addr();
        const bool to_proxy = established(local, kProxyPort);
        RendezvousMessage request;
        request.set(NatProbeRequest{7, {}});
        if (auto sent = co_await stream->send_message(request); !sent) {
            co_return "send: " + sent.error().text;
        }
        auto frame = co_await stream->next_frame_timeout(5000);
        if (!frame) {
            co_return "read: " + frame.error().text;
        }
        if (!frame.value()) {
            co_return "end of stream";
        }
        auto reply = RendezvousMessage::parse(*frame.value());
        const auto* nat = reply ? reply->get_if<NatProbeReply>() : nullptr;
        if (!nat || seen == 0 || nat->port != seen) {
            co_return "no reply with the port the server saw";
        }
        co_return to_proxy ? "ok" : "the local address is no connection to the proxy";
    }

    static asio::awaitable<void> answer_port(tcp::acceptor& target) {
        auto [ec, socket] = co_await target.async_accept(asio::as_tuple(asio::use_awaitable));
        if (ec) {
            co_return;
        }
        std::string line;
        co_await asio::async_read_until(socket, asio::dynamic_buffer(line), '\n',
                                        asio::as_tuple(asio::use_awaitable));
        const auto reply = "seen port " + std::to_string(socket.remote_endpoint().port()) + "\n";
        co_await asio::async_write(socket, asio::buffer(reply),
                                   asio::as_tuple(asio::use_awaitable));
    }

    static asio::awaitable<std::string> connect_through(
        std::string text, std::optional<transport::Credentials> settings) {
        auto proxy = Proxy::from_settings(text, 5000);
        if (!proxy) {
            co_return proxy.error().text();
        }
        if (settings) {
            proxy->set_credentials(settings->username, settings->password);
        }
        const auto address = transport::resolve_proxy_address(proxy.value());
        if (!address) {
            co_return address.error().text();
        }
        auto socket = co_await transport::connect_socket_from(
            tcp::endpoint(make_address("0.0.0.0"), 0), address.value(), proxy->timeout_ms);
        if (!socket) {
            co_return socket.error().text;
        }
        const auto local = socket->local_endpoint();
        auto stream = ByteStream::from_socket(std::move(socket).value());
        const auto target =
            TargetAddress::parse("127.0.0.1:" + std::to_string(kTargetPort)).value();
        std::optional<ByteStream> tunnel;
        if (proxy->kind == Proxy::Kind::Socks5) {
            auto opened =
                co_await transport::socks5_connect(std::move(stream), target, proxy->credentials);
            if (!opened) {
                co_return opened.error().text;
            }
            tunnel.emplace(std::move(opened).value());
        } else {
            auto opened = co_await transport::http_connect_handshake(std::move(stream),
                                                                     proxy.value(), target);
            if (!opened) {
                co_return opened.error().text();
            }
            tunnel.emplace(std::move(opened).value());
        }
        co_await asio::async_write(*tunnel, asio::buffer(std::string("port?\n")),
                                   asio::as_tuple(asio::use_awaitable));
        std::string line;
        co_await asio::async_read_until(*tunnel, asio::dynamic_buffer(line), '\n',
                                        asio::as_tuple(asio::use_awaitable));
        const auto tunnel_local = tunnel->local_endpoint();
        const bool kept = tunnel_local && tunnel_local.value() == local;
        if (line.empty() || line.back() != '\n') {
            co_return "no answer: " + line;
        }
        line.pop_back();
        co_return line.substr(0, 10) + "N" + (kept ? ", local kept" : ", local lost");
    }

  protected:
    test_support::TempDir temp;
    test_support::TestTransportSettings transport_settings;

  private:
    test_support::TempDir dir_;
    peer_test::Peers peers_{dir_.path()};
};

TEST_F(ProxyPeersTest, TinyproxyTunnels) {
    start_tinyproxy(false);
    EXPECT_EQ(round_trip("http://127.0.0.1:8888"), "seen port N, local kept");
}

TEST_F(ProxyPeersTest, TinyproxyWithBasicAuthWantsTheCredentials) {
    start_tinyproxy(true);
    EXPECT_EQ(round_trip("http://127.0.0.1:8888"), "The HTTP code is not equal 200: 407");
    EXPECT_EQ(round_trip("http://127.0.0.1:8888", transport::Credentials{"user", "pass"}),
              "seen port N, local kept");
    EXPECT_EQ(round_trip("http://user:pass@127.0.0.1:8888"), "seen port N, local kept");
    // tinyproxy answers a wrong password with 401.
    EXPECT_EQ(round_trip("http://user:wrong@127.0.0.1:8888"),
              "The HTTP code is not equal 200: 401");
}

TEST_F(ProxyPeersTest, MicrosocksTunnels) {
    start_microsocks(false);
    EXPECT_EQ(round_trip("127.0.0.1:8888"), "seen port N, local kept");
    EXPECT_EQ(round_trip("socks5://127.0.0.1:8888"), "seen port N, local kept");
}

TEST_F(ProxyPeersTest, MicrosocksWithAPasswordWantsTheCredentials) {
    start_microsocks(true);
    EXPECT_EQ(round_trip("socks5://127.0.0.1:8888"),
              "SOCKS5 proxy: no acceptable authentication method");
    EXPECT_EQ(round_trip("socks5://127.0.0.1:8888", transport::Credentials{"user", "pass"}),
              "seen port N, local kept");
    EXPECT_EQ(round_trip("socks5://user:pass@127.0.0.1:8888"), "seen port N, local kept");
    EXPECT_EQ(round_trip("socks5://user:wrong@127.0.0.1:8888"),
              "SOCKS5 proxy: authentication failed");
}

TEST_F(ProxyPeersTest, ADeadProxyFails) {
    EXPECT_EQ(round_trip("http://127.0.0.1:8888"), "Connection refused (os error 111)");
    EXPECT_EQ(round_trip("127.0.0.1:8888"), "Connection refused (os error 111)");
}

TEST_F(ProxyPeersTest, ConnectStreamCarriesAProbeThroughTinyproxy) {
    start_tinyproxy(false);
    EXPECT_EQ(probe_through("http://127.0.0.1:8888"), "ok");
}

TEST_F(ProxyPeersTest, ConnectStreamThroughTinyproxyWithBasicAuth) {
    start_tinyproxy(true);
    EXPECT_EQ(probe_through("http://127.0.0.1:8888"), "The HTTP code is not equal 200: 407");
    EXPECT_EQ(probe_through("http://127.0.0.1:8888", "user", "pass"), "ok");
    EXPECT_EQ(probe_through("http://user:pass@127.0.0.1:8888"), "ok");
    // A user name without a password leaves the URL's credentials in force.
    EXPECT_EQ(probe_through("http://user:pass@127.0.0.1:8888", "other", ""), "ok");
}

TEST_F(ProxyPeersTest, ConnectStreamCarriesAProbeThroughMicrosocks) {
    start_microsocks(false);
    EXPECT_EQ(probe_through("127.0.0.1:8888"), "ok");
    EXPECT_EQ(probe_through("socks5://127.0.0.1:8888"), "ok");
}

TEST_F(ProxyPeersTest, ConnectStreamThroughMicrosocksWithAPassword) {
    start_microsocks(true);
    EXPECT_EQ(probe_through("socks5://127.0.0.1:8888"),
              "SOCKS5 proxy: no acceptable authentication method");
    EXPECT_EQ(probe_through("socks5://127.0.0.1:8888", "user", "pass"), "ok");
    EXPECT_EQ(probe_through("socks5://user:pass@127.0.0.1:8888"), "ok");
}

TEST_F(ProxyPeersTest, TheTransportProbeToolRunsThroughMicrosocks) {
    start_microsocks(true);
    asio::io_context io;
    tcp::acceptor target(io, tcp::endpoint(kLoopback, kTargetPort));
    std::uint16_t seen = 0;
    asio::co_spawn(
        io, nat_probe_peer::answer_probe(target, seen, nat_probe_peer::kProbeRequestSerial7, true),
        asio::detached);
    const auto run = nat_probe_peer::run_probe_tool(
        io, target, temp.path(),
        {"--proxy", "socks5://127.0.0.1:8888", "--username", "user", "--password", "pass",
         "--serial", "7", "127.0.0.1:" + std::to_string(kTargetPort)});
    EXPECT_EQ(run.status, 0) << run.printed;
    ASSERT_TRUE(nat_probe_peer::probe_tool_printed(run.printed, seen));
    // The proxy was stored under the tool's home.
    EXPECT_TRUE(std::filesystem::exists(run.home / "Library" / "Preferences"));
}

}  // namespace
