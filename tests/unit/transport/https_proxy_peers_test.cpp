// The HTTPS proxy road against real peers: stunnel4 services with the test PKI's certificates in
// front of tinyproxy, inside a private network namespace per test (fixed ports, a temporary
// folder, peers stopped by pid). Behind the proxy a test server greets each tunnel and answers
// a line. The cases follow the stack choices: which attempts a connect makes (by stunnel's
// connection count), what it logs, what it leaves in the TLS caches.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include <boost/asio/read_until.hpp>

#include "capture_peer.hpp"
#include "nat_probe_peer.hpp"
#include "platform/log.hpp"
#include "support/peer_test.hpp"
#include "support/temp_dir.hpp"
#include "support/transport_settings.hpp"
#include "transport/https_proxy.hpp"
#include "transport/rendezvous_proto/messages.hpp"
#include "transport/tls/tls.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::make_address;
using asio::ip::tcp;
using transport::TlsType;

constexpr std::uint16_t kProxyPort = 8888;
constexpr std::uint16_t kAuthProxyPort = 8889;
constexpr std::uint16_t kTargetPort = 21116;
constexpr std::uint16_t kMutePort = 9000;
constexpr std::uint64_t kTimeoutMs = 30000;  // never reached by a working peer

// The stunnel services in front of the proxies.
using Service = tls_peer::StunnelService;
constexpr Service kServices[] = {
    {"good", 8443, "good", kProxyPort, ""},
    {"self", 8444, "self", kProxyPort, ""},
    {"expired", 8445, "expired", kProxyPort, ""},
    {"wrong", 8446, "wrong", kProxyPort, ""},
    {"cbc", 8447, "rsa", kProxyPort, "sslVersionMax = TLSv1.2\nciphers = AES128-SHA\n"},
    {"corp", 8448, "proxy", kProxyPort, ""},
    {"auth", 8449, "good", kAuthProxyPort, ""},
};

const Service& service(std::string_view name) {
    for (const auto& s : kServices) {
        if (s.name == name) {
            return s;
        }
    }
    throw std::runtime_error("no service " + std::string(name));
}

struct Connect {
    std::string outcome;  // the greeting and reply through the tunnel, or the error text
    std::optional<tcp::endpoint> carrier;  // the tunnel's local address
    std::uint16_t handed_over = 0;         // the local port of the connection handed over
};

class HttpsProxyPeersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        peer_test::enter_private_namespace_or_skip("the real-peer tests");
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(tls_peer::make_pki(pki()));
        ::setenv("SSL_CERT_FILE", (pki() / "ca.pem").c_str(), 1);
        ::unsetenv("SSL_CERT_DIR");
        peers_.start_tinyproxy({kProxyPort, false, kTargetPort});
        peers_.start_tinyproxy({kAuthProxyPort, true, kTargetPort});
        peers_.start_stunnel(pki(), kServices);
        transport::reset_tls_caches();
    }
    void TearDown() override { transport::reset_tls_caches(); }

    std::filesystem::path pki() { return temp.path() / "pki"; }

    void set_fallback(const std::string& value) { settings.insecure_tls_fallback_option = value; }

    // Connections that stunnel accepted for a service so far.
    std::size_t connections(std::string_view name) { return peers_.stunnel_accepted(name); }
    // The connections accepted since `before`, once `expected` of them are in the log (stunnel
    // logs from a thread per connection, so a line may trail the client's own progress) or
    // ten seconds have passed.
    std::size_t new_connections(std::string_view name, std::size_t before, std::size_t expected) {
        for (int i = 0; i < 500 && connections(name) - before < expected; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return connections(name) - before;
    }
    // The source ports of the connections stunnel accepted for a service, in the order of its
    // log (which, with a thread per connection, need not be the order of accepting).
    std::vector<std::uint16_t> source_ports(std::string_view name) {
        return tls_peer::stunnel_accepted_ports(peers_.stunnel_log(), name);
    }
    // The source port of the last connection stunnel accepted for a service.
    std::uint16_t last_source_port(std::string_view name) {
        const auto ports = source_ports(name);
        return ports.empty() ? 0 : ports.back();
    }

    // Connects through the proxy text to the target server: the handed-over connection goes to
    // `first_hop` (the proxy's own address unless a test says otherwise).
    Connect connect(const std::string& proxy_text, std::uint16_t port,
                    std::optional<std::uint16_t> first_hop = std::nullopt) {
        asio::io_context io;
        tcp::acceptor target(io, tcp::endpoint(make_address("127.0.0.1"), kTargetPort));
        asio::co_spawn(io, greet(target), asio::detached);
        auto result = capture::run(io, [&]() -> asio::awaitable<Connect> {
            auto outcome = co_await through(proxy_text, port, first_hop.value_or(port));
            target.close();
            co_return outcome;
        }());
        return result;
    }

    test_support::TempDir temp;
    test_support::TestTransportSettings settings;
    peer_test::Peers peers_{temp.path()};

  private:
    // The target: greets each tunnel with "hello", then answers its line with "ok".
    static asio::awaitable<void> greet(tcp::acceptor& target) {
        for (;;) {
            auto [ec, socket] = co_await target.async_accept(asio::as_tuple(asio::use_awaitable));
            if (ec) {
                co_return;
            }
            co_await asio::async_write(socket, asio::buffer("hello\n", 6),
                                       asio::as_tuple(asio::use_awaitable));
            std::string line;
            co_await asio::async_read_until(socket, asio::dynamic_buffer(line), '\n',
                                            asio::as_tuple(asio::use_awaitable));
            co_await asio::async_write(socket, asio::buffer("ok\n", 3),
                                       asio::as_tuple(asio::use_awaitable));
        }
    }

    asio::awaitable<Connect> through(std::string proxy_text, std::uint16_t port,
                                     std::uint16_t first_hop) {
        auto proxy = transport::Proxy::from_settings(proxy_text, kTimeoutMs);
        if (!proxy) {
            co_return Connect{proxy.error().text(), std::nullopt};
        }
        if (proxy_text.find("mute") != std::string::npos) {
            proxy->timeout_ms = 500;
        }
        const tcp::endpoint local(make_address("0.0.0.0"), 0);
        auto connection = co_await transport::connect_socket_from(
            local, tcp::endpoint(make_address("127.0.0.1"), first_hop), kTimeoutMs);
        if (!connection) {
            co_return Connect{"first connection: " + connection.error().text, std::nullopt};
        }
        boost::system::error_code ignored;
        const std::uint16_t handed_over = connection->local_endpoint(ignored).port();
        auto target = transport::TargetAddress::parse("127.0.0.1:" + std::to_string(kTargetPort));
        auto tunnel = co_await transport::https_proxy_connect(
            std::move(connection).value(), local, tcp::endpoint(make_address("127.0.0.1"), port),
            std::move(proxy).value(), std::move(target).value(), settings);
        if (!tunnel) {
            co_return Connect{tunnel.error().text, std::nullopt};
        }
        auto greeting = co_await capture::read_exactly(tunnel->stream, 6);
        co_await asio::async_write(tunnel->stream, asio::buffer("hi\n", 3),
                                   asio::as_tuple(asio::use_awaitable));
        auto reply = co_await capture::read_exactly(tunnel->stream, 3);
        co_return Connect{greeting + reply, tunnel->local, handed_over};
    }
};

constexpr const char* kThrough = "hello\nok\n";
constexpr const char* kToAccepting =
    "HTTPS proxy: falling back to the in-process TLS client accepting invalid certificates";
constexpr const char* kToPlatform = "HTTPS proxy: falling back to the platform TLS stack";

std::string url_of(const Service& s) {
    return "https://127.0.0.1:" + std::to_string(s.port);
}

// The transport probe tool through the verified service, trusting the test CA the system's way.
TEST_F(HttpsProxyPeersTest, TheTransportProbeToolRunsThroughAnHttpsProxy) {
    asio::io_context io;
    tcp::acceptor target(io, tcp::endpoint(make_address("127.0.0.1"), kTargetPort));
    std::uint16_t seen = 0;
    asio::co_spawn(
        io, nat_probe_peer::answer_probe(target, seen, nat_probe_peer::kProbeRequestSerial0, false),
        asio::detached);
    const auto& s = service("good");
    const auto before = connections(s.name);
    const auto run = nat_probe_peer::run_probe_tool(
        io, target, temp.path(),
        {"--proxy", url_of(s), "127.0.0.1:" + std::to_string(kTargetPort)});
    const auto& printed = run.printed;
    EXPECT_EQ(run.status, 0) << printed;
    std::smatch match;
    ASSERT_TRUE(std::regex_match(
        printed, match, std::regex("local 127\\.0\\.0\\.1:([0-9]+)\nreply port=([0-9]+)\n")))
        << printed;
    EXPECT_EQ(match[2].str(), std::to_string(seen));
    // One verified connection to the proxy, from the local address the tool reports.
    EXPECT_EQ(new_connections(s.name, before, 1), 1u);
    EXPECT_EQ(match[1].str(), std::to_string(last_source_port(s.name)));
}

// Each case from an uncached proxy: the attempts it makes, its warnings, what it caches.
TEST_F(HttpsProxyPeersTest, UncachedProxiesTryTheStacksInOrder) {
    struct Case {
        std::string service;
        std::string option;
        std::string outcome;
        std::size_t connections;
        std::vector<std::string> warnings;
        std::optional<TlsType> type;
        std::uint8_t accept;  // the cached flag, read back with the option "Y"
    };
    const Case cases[] = {
        {"good", "Y", kThrough, 1, {}, TlsType::PortableTls, 0},
        {"good", "N", kThrough, 1, {}, TlsType::PortableTls, 0},
        {"self", "Y", kThrough, 2, {kToAccepting}, TlsType::PortableTls, 1},
        {"expired", "Y", kThrough, 2, {kToAccepting}, TlsType::PortableTls, 1},
        {"wrong", "Y", kThrough, 2, {kToAccepting}, TlsType::PortableTls, 1},
        {"self",
         "N",
         "The native tls error: certificate verify failed (self-signed certificate)",
         2,
         {kToPlatform},
         std::nullopt,
         2},
        {"wrong",
         "y",
         "The native tls error: certificate verify failed (IP address mismatch)",
         2,
         {kToPlatform},
         std::nullopt,
         2},
        // Only the platform stack speaks TLS 1.2 with CBC; no certificate was refused, so "Y"
        // never switches checks off.
        {"cbc", "Y", kThrough, 2, {kToPlatform}, TlsType::NativeTls, 0},
        {"cbc", "N", kThrough, 2, {kToPlatform}, TlsType::NativeTls, 0},
        // A 407 over a verified connection is no reason to stop verifying.
        {"auth", "Y", "The HTTP code is not equal 200: 407", 2, {kToPlatform}, std::nullopt, 2},
        {"auth", "N", "The HTTP code is not equal 200: 407", 2, {kToPlatform}, std::nullopt, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.service + " with \"" + c.option + "\"");
        transport::reset_tls_caches();
        set_fallback(c.option);
        const auto& s = service(c.service);
        const auto before = connections(s.name);
        platform::log::ScopedCapture logs(platform::log::Level::warn);
        const auto result = connect(url_of(s), s.port);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(new_connections(s.name, before, c.connections), c.connections);
        EXPECT_EQ(logs->messages(), c.warnings);  // no error line on an uncached proxy
        EXPECT_EQ(transport::cached_tls_type(url_of(s)), c.type);
        set_fallback("Y");
        EXPECT_EQ(transport::cached_accept_invalid(url_of(s), settings), c.accept);
        if (result.carrier) {
            // The tunnel records the connection that carries it, the last one opened.
            EXPECT_EQ(result.carrier->port(), last_source_port(s.name));
        }
    }
}

TEST_F(HttpsProxyPeersTest, ACachedPortableProxyGetsOneAttemptAndAnErrorLine) {
    set_fallback("Y");
    const auto& s = service("self");
    transport::remember_tls_choice(url_of(s), TlsType::PortableTls, 0);
    const auto before = connections(s.name);
    platform::log::ScopedCapture logs(platform::log::Level::warn);
    EXPECT_EQ(connect(url_of(s), s.port).outcome,
              "IO Error: certificate verify failed (self-signed certificate)");
    EXPECT_EQ(new_connections(s.name, before, 1), 1u);
    EXPECT_EQ(logs->messages(),
              std::vector<std::string>{
                  "HTTPS proxy connection over the in-process TLS client failed: IO Error: "
                  "certificate verify failed (self-signed certificate)"});
    EXPECT_EQ(transport::cached_accept_invalid(url_of(s), settings), 0);

    // A cached flag of 1 counts while the option is "Y".
    transport::remember_tls_choice(url_of(s), TlsType::PortableTls, 1);
    EXPECT_EQ(connect(url_of(s), s.port).outcome, kThrough);
}

TEST_F(HttpsProxyPeersTest, ANativeOnlyProxyIsThenReachedOverTheNativeStackAlone) {
    set_fallback("N");
    const auto& s = service("cbc");
    ASSERT_EQ(connect(url_of(s), s.port).outcome, kThrough);
    ASSERT_EQ(transport::cached_tls_type(url_of(s)), TlsType::NativeTls);

    const auto before = connections(s.name);
    platform::log::ScopedCapture logs(platform::log::Level::warn);
    const auto again = connect(url_of(s), s.port);
    EXPECT_EQ(again.outcome, kThrough);
    // The handed-over connection and the native one, which carries the tunnel.
    EXPECT_EQ(new_connections(s.name, before, 2), 2u);
    const auto ports = source_ports(s.name);
    const std::vector<std::uint16_t> fresh(ports.begin() + std::ptrdiff_t(before), ports.end());
    EXPECT_THAT(fresh, ::testing::UnorderedElementsAre(again.handed_over, again.carrier->port()));
    EXPECT_NE(again.carrier->port(), again.handed_over);
    EXPECT_TRUE(logs->messages().empty());
}

TEST_F(HttpsProxyPeersTest, TheIdleConnectionOfANativeConnectIsClosedWithoutData) {
    const auto& s = service("good");
    transport::remember_tls_choice(url_of(s), TlsType::NativeTls, 0);
    // The handed-over connection goes to a listener that records what it gets.
    asio::io_context io;
    tcp::acceptor idle(io, tcp::endpoint(make_address("127.0.0.1"), kMutePort));
    std::string received;
    bool closed = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            auto socket = co_await idle.async_accept(asio::use_awaitable);
            auto [ec, count] = co_await asio::async_read(socket, asio::dynamic_buffer(received),
                                                         asio::as_tuple(asio::use_awaitable));
            closed = ec == asio::error::eof;
        },
        asio::detached);
    std::thread listener([&] { io.run(); });
    const auto result = connect(url_of(s), s.port, kMutePort);
    listener.join();
    EXPECT_EQ(result.outcome, kThrough);
    EXPECT_TRUE(closed);
    EXPECT_EQ(received, "");
}

TEST_F(HttpsProxyPeersTest, ACachedNativeFailureLeavesTheCacheAndLogsNothing) {
    set_fallback("Y");
    const auto& s = service("self");
    transport::remember_tls_choice(url_of(s), TlsType::NativeTls, 0);
    platform::log::ScopedCapture logs(platform::log::Level::warn);
    EXPECT_EQ(connect(url_of(s), s.port).outcome,
              "The native tls error: certificate verify failed (self-signed certificate)");
    EXPECT_TRUE(logs->messages().empty());
    EXPECT_EQ(transport::cached_tls_type(url_of(s)), TlsType::NativeTls);
    EXPECT_EQ(transport::cached_accept_invalid(url_of(s), settings), 0);
}

TEST_F(HttpsProxyPeersTest, ProxyHostNamesAreCheckedAsTlsServerNames) {
    set_fallback("Y");
    const auto& corp = service("corp");
    // A company-style name with '_' is a server name, checked against the certificate.
    EXPECT_EQ(connect("https://corp_proxy.test:8448", corp.port).outcome, kThrough);
    EXPECT_EQ(transport::cached_tls_type("https://corp_proxy.test:8448"), TlsType::PortableTls);

    // Not a DNS name: the portable attempt fails before any TLS, and the platform stack, which
    // checks the name against the certificate, refuses it.
    const auto& good = service("good");
    const auto before = connections(good.name);
    platform::log::ScopedCapture logs(platform::log::Level::warn);
    EXPECT_EQ(connect("https://bad-.test:8443", good.port).outcome,
              "The native tls error: certificate verify failed (hostname mismatch)");
    EXPECT_EQ(new_connections(good.name, before, 2), 2u);
    EXPECT_EQ(logs->messages(), std::vector<std::string>{kToPlatform});
}

TEST_F(HttpsProxyPeersTest, AProxyThatNeverSpeaksEndsTheConnectAfterOneAttempt) {
    set_fallback("Y");
    asio::io_context io;
    tcp::acceptor mute(io, tcp::endpoint(make_address("127.0.0.1"), kMutePort));
    std::vector<tcp::socket> held;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            for (;;) {
                auto [ec, socket] = co_await mute.async_accept(asio::as_tuple(asio::use_awaitable));
                if (ec) {
                    co_return;
                }
                held.push_back(std::move(socket));
            }
        },
        asio::detached);
    std::thread listener([&] { io.run(); });
    platform::log::ScopedCapture logs(platform::log::Level::warn);
    const auto result = connect("https://mute.test:9000", kMutePort);
    asio::post(io, [&] { mute.close(); });
    listener.join();
    EXPECT_EQ(result.outcome, "deadline has elapsed");
    EXPECT_EQ(held.size(), 1u);
    EXPECT_TRUE(logs->messages().empty());
    EXPECT_EQ(transport::cached_tls_type("https://mute.test:9000"), std::nullopt);
}

TEST_F(HttpsProxyPeersTest, AProxyThatCannotBeReachedAgainEndsTheConnect) {
    set_fallback("Y");
    const auto& s = service("self");
    platform::log::ScopedCapture logs(platform::log::Level::warn);
    // The first connection reaches stunnel; the retry's goes to a port nobody listens on.
    const auto result = connect("https://127.0.0.1:9001", 9001, s.port);
    EXPECT_EQ(result.outcome, "Connection refused (os error 111)");
    EXPECT_EQ(logs->messages(), std::vector<std::string>{kToAccepting});
    EXPECT_EQ(transport::cached_tls_type("https://127.0.0.1:9001"), std::nullopt);
}

}  // namespace
