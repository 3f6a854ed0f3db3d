// The "wss://" connect against real TLS peers in a private network namespace: stunnel4 services
// with the test PKI's certificates (a CA-signed leaf, a self-signed one, and an RSA leaf limited
// to TLS 1.2 with AES128-SHA, which only the platform stack offers) in front of the
// python3-websockets echo server or the recording listener, and a listener that never speaks.
// Which attempts a connect made is read from stunnel's count of accepted connections. One case
// runs the transport probe tool over wss to a server that answers its NatProbeRequest.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "nat_probe_peer.hpp"
#include "transport/rendezvous_proto/messages.hpp"
#include "transport/tls/tls.hpp"
#include "websocket_peer_fixture.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using transport::TlsType;
using ws_peer::Recorder;

constexpr std::uint16_t kRecorderPort = 21119;
constexpr std::uint16_t kMutePort = 8446;

using Service = tls_peer::StunnelService;
constexpr Service kServices[] = {
    {"good", 8443, "good", ws_peer::kPort, ""},
    {"self", 8444, "self", ws_peer::kPort, ""},
    {"native", 8445, "rsa", ws_peer::kPort, "sslVersionMax = TLSv1.2\nciphers = AES128-SHA\n"},
    {"record", 8447, "good", kRecorderPort, ""},
    {"wrong", 8448, "wrong", ws_peer::kPort, ""},
};

class WebSocketTlsPeersTest : public ws_peer::WebSocketPeersTest {
  protected:
    void SetUp() override {
        ws_peer::WebSocketPeersTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        const auto pki = temp.path() / "pki";
        ASSERT_TRUE(tls_peer::make_pki(pki));
        // Both stacks take the system's roots from here, as they would on any Linux machine.
        ::setenv("SSL_CERT_FILE", (pki / "ca.pem").c_str(), 1);
        ::unsetenv("SSL_CERT_DIR");
        start_echo_server();
        peers.start_stunnel(pki, kServices);
        transport::reset_tls_caches();
    }
    void TearDown() override { transport::reset_tls_caches(); }

    void set_fallback(const std::string& value) { settings.insecure_tls_fallback_option = value; }

    static std::string url(std::string_view service_name) {
        for (const auto& s : kServices) {
            if (s.name == service_name) {
                return "wss://localhost:" + std::to_string(s.port) + "/ws/id";
            }
        }
        return "wss://localhost:" + std::to_string(kMutePort) + "/ws/id";
    }

    // Connections that stunnel accepted for a service so far.
    std::size_t connections(std::string_view name) { return peers.stunnel_accepted(name); }

    // "Type/flag" of the caches for a URL, "-" for an uncached type.
    std::string cached(const std::string& of) {
        const auto type = transport::cached_tls_type(of);
        if (!type) {
            return "-";
        }
        return std::string(transport::tls_type_text(*type)) + "/" +
               std::to_string(transport::cached_accept_invalid(of, settings));
    }
};

TEST_F(WebSocketTlsPeersTest, SendsThePathOverTlsAndCachesTheVerifiedStack) {
    set_fallback("Y");
    Recorder peer(io, ws_peer::proper_answer, kRecorderPort);
    ASSERT_EQ(connect(io, url("record"), 5000), "ok");
    EXPECT_TRUE(peer.received.starts_with("GET /ws/id HTTP/1.1\r\nHost: localhost:8447\r\n"))
        << peer.received;
    EXPECT_EQ(connections("record"), 1U);
    EXPECT_EQ(cached(url("record")), "PortableTls/0");
    EXPECT_NE(transport->local_addr().port(), 0);
    EXPECT_TRUE(capture->messages().empty());
}

TEST_F(WebSocketTlsPeersTest, AFrameRoundTripsOverTls) {
    ASSERT_EQ(connect(io, url("good"), 5000), "ok");
    const std::vector<std::uint8_t> sent = {0, 1, 2, 'w', 's', 's'};
    const auto echoed = ws_peer::run_until_done(io, [&]() -> asio::awaitable<std::string> {
        auto status = co_await transport->send_bytes(sent);
        if (!status) {
            co_return status.error().text;
        }
        auto frame = co_await transport->next_frame_timeout(5000);
        if (!frame || !frame.value()) {
            co_return std::string("no frame");
        }
        co_return std::string(frame.value()->begin(), frame.value()->end());
    }());
    EXPECT_EQ(echoed, std::string(sent.begin(), sent.end()));
}

TEST_F(WebSocketTlsPeersTest, ASelfSignedServerUnderYIsCachedAsAccepting) {
    set_fallback("Y");
    ASSERT_EQ(connect(io, url("self"), 5000), "ok");
    EXPECT_EQ(connections("self"), 2U);
    EXPECT_EQ(cached(url("self")), "PortableTls/1");
    ASSERT_EQ(capture->messages().size(), 1U);
    EXPECT_TRUE(capture->messages()[0].starts_with(
        "WebSocket over the in-process TLS client failed: " + url("self") + ", TLS error: "))
        << capture->messages()[0];
    // The next connect makes one attempt, accepting invalid certificates.
    transport.reset();
    capture->clear();
    ASSERT_EQ(connect(io, url("self"), 5000), "ok");
    EXPECT_EQ(connections("self"), 3U);
    EXPECT_TRUE(capture->messages().empty());
}

TEST_F(WebSocketTlsPeersTest, ASelfSignedServerWithoutYFailsOnBothStacks) {
    for (const char* value : {"", "y", "N"}) {
        SCOPED_TRACE(value);
        set_fallback(value);
        capture->clear();
        const auto before = connections("self");
        const auto outcome = connect(io, url("self"), 5000);
        EXPECT_TRUE(outcome.starts_with("TLS error: ")) << outcome;
        EXPECT_NE(outcome.find("self-signed"), std::string::npos) << outcome;
        EXPECT_EQ(connections("self") - before, 2U);
        EXPECT_EQ(cached(url("self")), "-");
        const auto messages = capture->messages();
        ASSERT_EQ(messages.size(), 2U);
        EXPECT_EQ(messages[1], "WebSocket connection failed with tls_type NativeTls: " +
                                   url("self") + ", " + outcome);
    }
}

// When the in-process client's configuration cannot be built, the attempt goes on over a
// context of OpenSSL's defaults and the system's roots, which verifies like the configuration
// would: a CA-signed server passes, a self-signed one and one for another name do not.
TEST_F(WebSocketTlsPeersTest, TheDefaultContextOfAFailedConfigurationVerifies) {
    transport::AttemptServices failing;
    failing.tls_config = [](bool) -> platform::Result<transport::TlsConnector> {
        return platform::Error::io(platform::IoKind::other, "no verifier");
    };
    const std::string warning =
        "Failed to get client config: no verifier, fallback to default connector";
    ASSERT_EQ(connect(io, url("good"), 5000, failing), "ok");
    EXPECT_EQ(connections("good"), 1U);
    EXPECT_EQ(cached(url("good")), "PortableTls/0");
    EXPECT_EQ(capture->messages(), (std::vector<std::string>{warning}));

    const struct {
        const char* service;
        const char* reason;
    } refused[] = {{"self", "self-signed"}, {"wrong", "certificate verify failed"}};
    for (const auto& c : refused) {
        SCOPED_TRACE(c.service);
        capture->clear();
        const auto outcome = connect(io, url(c.service), 5000, failing);
        EXPECT_TRUE(outcome.starts_with("TLS error: ")) << outcome;
        EXPECT_NE(outcome.find(c.reason), std::string::npos) << outcome;
        // The default context refused it, then the platform stack did.
        EXPECT_EQ(connections(c.service), 2U);
        EXPECT_EQ(cached(url(c.service)), "-");
        const auto messages = capture->messages();
        ASSERT_EQ(messages.size(), 3U);
        EXPECT_EQ(messages[0], warning);
        EXPECT_TRUE(messages[1].starts_with(
            "WebSocket over the in-process TLS client failed: " + url(c.service) + ", TLS error: "))
            << messages[1];
    }
}

TEST_F(WebSocketTlsPeersTest, AServerOnlyThePlatformStackSpeaksIsCachedAsNative) {
    set_fallback("Y");
    ASSERT_EQ(connect(io, url("native"), 5000), "ok");
    EXPECT_EQ(connections("native"), 2U);
    EXPECT_EQ(cached(url("native")), "NativeTls/0");
}

TEST_F(WebSocketTlsPeersTest, ACachedNativeHostTurnedSelfSignedFailsAfterOneAttempt) {
    set_fallback("Y");
    transport::remember_tls_choice(url("self"), TlsType::NativeTls, 0);
    const auto outcome = connect(io, url("self"), 5000);
    EXPECT_TRUE(outcome.starts_with("TLS error: ")) << outcome;
    EXPECT_EQ(connections("self"), 1U);
    EXPECT_EQ(cached(url("self")), "NativeTls/0");
    EXPECT_EQ(capture->messages(),
              std::vector<std::string>{"WebSocket connection failed with tls_type NativeTls: " +
                                       url("self") + ", " + outcome});
}

TEST_F(WebSocketTlsPeersTest, AMuteServerEndsTheConnectAfterOneAttempt) {
    set_fallback("Y");
    Recorder peer(io, std::nullopt, kMutePort);
    EXPECT_EQ(connect(io, url("mute"), 300), "deadline has elapsed");
    EXPECT_EQ(peer.connections, 1);
    EXPECT_EQ(cached(url("mute")), "-");
    EXPECT_TRUE(capture->messages().empty());
}

// The probe server behind stunnel: a Beast WebSocket server that answers one NatProbeRequest
// with a NatProbeReply of the source port it saw and a server list under the request's serial.
asio::awaitable<void> answer_probe(tcp::acceptor& acceptor, std::uint16_t& seen) {
    namespace rendezvous = transport::rendezvous_proto;
    auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) {
        co_return;
    }
    seen = socket.remote_endpoint().port();
    boost::beast::websocket::stream<tcp::socket> ws(std::move(socket));
    if (std::get<0>(co_await ws.async_accept(asio::as_tuple(asio::use_awaitable)))) {
        co_return;
    }
    boost::beast::flat_buffer buffer;
    if (std::get<0>(co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable)))) {
        co_return;
    }
    const auto data = static_cast<const std::uint8_t*>(buffer.data().data());
    const auto request = rendezvous::RendezvousMessage::parse({data, buffer.size()});
    if (!request || !request->holds<rendezvous::NatProbeRequest>()) {
        co_return;
    }
    rendezvous::RendezvousMessage reply;
    reply.set(rendezvous::NatProbeReply{
        seen,
        rendezvous::ServerListUpdate{
            request->get_if<rendezvous::NatProbeRequest>()->serial, {"rs1", "rs2"}, {}},
        {}});
    const auto bytes = reply.encode().value();
    ws.binary(true);
    co_await ws.async_write(asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
    // Wait for the client to go, so that the reply is never cut by a reset.
    co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
}

TEST_F(WebSocketTlsPeersTest, TheTransportProbeToolReachesAServerOverWss) {
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), kRecorderPort));
    std::uint16_t seen = 0;
    asio::co_spawn(io, answer_probe(acceptor, seen), asio::detached);
    const auto run =
        nat_probe_peer::run_probe_tool(io, acceptor, temp.path(), {"--serial", "7", url("record")});
    EXPECT_EQ(run.status, 0) << run.printed;
    EXPECT_TRUE(nat_probe_peer::probe_tool_printed(run.printed, seen));
}

}  // namespace
