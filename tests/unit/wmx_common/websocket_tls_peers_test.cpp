// The "wss://" connect against real TLS peers in a private network namespace: stunnel4 services
// with the test PKI's certificates (a CA-signed leaf, a self-signed one, and an RSA leaf limited
// to TLS 1.2 with AES128-SHA, which only the platform stack offers) in front of the
// python3-websockets echo server or the recording listener, and a listener that never speaks.
// Which attempts a connect made is read from stunnel's count of accepted connections.
#include <sys/wait.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "websocket_peer_fixture.hpp"
#include "wmx_common/tls/tls.hpp"

namespace {

namespace asio = boost::asio;
using wmx_common::TlsType;
using ws_peer::Recorder;

// Only "record" forwards here, and nothing listens until a test opens its own Recorder or
// acceptor, which it must do before connecting.
constexpr std::uint16_t kRecorderPort = 21119;
// Has no row in kServices, so stunnel never binds it and a test can listen on it directly, without
// TLS.
constexpr std::uint16_t kMutePort = 8446;

struct Service {
    const char* name;
    std::uint16_t port;
    const char* stem;
    std::uint16_t behind;
    const char* extra;
};
// Each row gives the service name, the TLS port, the certificate name, the plain port behind it
// and extra stunnel options. "record" shares the "good" certificate but leads to port 21119, where
// a test can see the decrypted request.
constexpr Service kServices[] = {
    {"good", 8443, "good", ws_peer::kPort, ""},
    {"self", 8444, "self", ws_peer::kPort, ""},
    {"native", 8445, "rsa", ws_peer::kPort, "sslVersionMax = TLSv1.2\nciphers = AES128-SHA\n"},
    {"record", 8447, "good", kRecorderPort, ""},
};

bool make_pki(const std::filesystem::path& folder) {
    std::vector<std::string> argv = {"/usr/bin/python3", CORVEX_TEST_PKI_SCRIPT, folder.string()};
    std::vector<char*> args;
    for (auto& arg : argv) {
        args.push_back(arg.data());
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) {
        return false;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class WebSocketTlsPeersTest : public ws_peer::WebSocketPeersTest {
  protected:
    void SetUp() override {
        ws_peer::WebSocketPeersTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        const auto pki = temp.path() / "pki";
        ASSERT_TRUE(make_pki(pki));
        // Both stacks take the system's roots from here, as they would on any Linux machine.
        ::setenv("SSL_CERT_FILE", (pki / "ca.pem").c_str(), 1);
        ::unsetenv("SSL_CERT_DIR");
        start_echo_server();
        start_stunnel(pki);
        wmx_common::reset_tls_caches();
    }
    void TearDown() override { wmx_common::reset_tls_caches(); }

    void set_fallback(const std::string& value) {
        store().options().set_option("allow-insecure-tls-fallback", value);
    }

    static std::string url(std::string_view service_name) {
        for (const auto& s : kServices) {
            if (s.name == service_name) {
                return "wss://localhost:" + std::to_string(s.port) + "/ws/id";
            }
        }
        // A name without a row, such as "mute", gets the port that stunnel does not serve.
        return "wss://localhost:" + std::to_string(kMutePort) + "/ws/id";
    }

    // Connections that stunnel accepted for a service so far.
    std::size_t connections(std::string_view name) {
        const auto log = test_support::read_file(temp.path() / "stunnel.log");
        // The brackets are escaped to match literally, while the name goes in as it is and so must
        // hold no regex characters. The regex needs a variable of its own because the iterators
        // keep a pointer to it.
        const std::regex accepted("Service \\[" + std::string(name) + "\\] accepted connection");
        return std::size_t(std::distance(std::sregex_iterator(log.begin(), log.end(), accepted),
                                         std::sregex_iterator()));
    }

    // "Type/flag" of the caches for a URL, "-" for an uncached type.
    std::string cached(const std::string& of) {
        const auto type = wmx_common::cached_tls_type(of);
        if (!type) {
            return "-";
        }
        // The flag prints as a number: "PortableTls/0" is a stack remembered with certificate
        // checks, "PortableTls/1" one remembered as accepting invalid certificates.
        return std::string(wmx_common::tls_type_text(*type)) + "/" +
               std::to_string(wmx_common::cached_accept_invalid(of, store()));
    }

  private:
    void start_stunnel(const std::filesystem::path& pki) {
        const auto config = temp.path() / "stunnel.conf";
        std::ofstream out(config);
        out << "foreground = yes\npid =\ndebug = 5\noutput = "
            << (temp.path() / "stunnel.log").string() << "\n";
        std::vector<std::uint16_t> ports;
        for (const auto& s : kServices) {
            out << "[" << s.name << "]\naccept = 127.0.0.1:" << s.port
                << "\nconnect = 127.0.0.1:" << s.behind
                << "\ncert = " << (pki / (std::string(s.stem) + ".pem")).string()
                << "\nkey = " << (pki / (std::string(s.stem) + ".key")).string() << "\n"
                << s.extra;
            ports.push_back(s.port);
        }
        out.close();
        start_daemon({"/usr/bin/stunnel4", config.string()}, "stunnel.out", ports);
    }
};

TEST_F(WebSocketTlsPeersTest, SendsThePathOverTlsAndCachesTheVerifiedStack) {
    set_fallback("Y");
    Recorder peer(io, ws_peer::proper_answer, kRecorderPort);
    ASSERT_EQ(connect(io, url("record"), 5000), "ok");
    // The Host header carries 8447, the port in the URL, although the recorder receives the
    // request on 21119 after stunnel has removed the TLS layer.
    EXPECT_TRUE(peer.received.starts_with("GET /ws/id HTTP/1.1\r\nHost: localhost:8447\r\n"))
        << peer.received;
    // With "Y" set, a single connection shows that the verified attempt comes first and that its
    // success ends the search.
    EXPECT_EQ(connections("record"), 1U);
    EXPECT_EQ(cached(url("record")), "PortableTls/0");
    EXPECT_NE(transport->local_addr().port(), 0);
    EXPECT_TRUE(capture->messages().empty());
}

TEST_F(WebSocketTlsPeersTest, AFrameRoundTripsOverTls) {
    ASSERT_EQ(connect(io, url("good"), 5000), "ok");
    // The leading zero byte would expose any step that treats the payload as a C string; the
    // echoed text is built from iterators for the same reason.
    const std::vector<std::uint8_t> sent = {0, 1, 2, 'w', 's', 's'};
    const auto echoed = ws_peer::run_until_done(io, [&]() -> asio::awaitable<std::string> {
        auto status = co_await transport->send_bytes(sent);
        if (!status) {
            co_return status.error().text;
        }
        auto frame = co_await transport->next_frame_timeout(5000);
        // Two cases are caught here: the read returned an error, or it succeeded without a frame.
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
    // Stunnel logs a connection when it accepts it, before the handshake, so the refused verified
    // attempt counts as well as the accepting one.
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
    // The log is never reset within a test: 2 from the first connect plus 1 now makes 3.
    EXPECT_EQ(connections("self"), 3U);
    EXPECT_TRUE(capture->messages().empty());
}

TEST_F(WebSocketTlsPeersTest, ASelfSignedServerWithoutYFailsOnBothStacks) {
    // Only an exact "Y" turns the fallback on; an empty value, a lower-case "y" and "N" all leave
    // it off.
    for (const char* value : {"", "y", "N"}) {
        SCOPED_TRACE(value);
        set_fallback(value);
        capture->clear();
        // The count grows over the loop (0, 2, 4), so each round compares against its own start.
        const auto before = connections("self");
        const auto outcome = connect(io, url("self"), 5000);
        EXPECT_TRUE(outcome.starts_with("TLS error: ")) << outcome;
        EXPECT_NE(outcome.find("self-signed"), std::string::npos) << outcome;
        EXPECT_EQ(connections("self") - before, 2U);
        // A failed connect stores nothing, which is why the next round makes both attempts again.
        EXPECT_EQ(cached(url("self")), "-");
        const auto messages = capture->messages();
        ASSERT_EQ(messages.size(), 2U);
        EXPECT_EQ(messages[1], "WebSocket connection failed with tls_type NativeTls: " +
                                   url("self") + ", " + outcome);
    }
}

TEST_F(WebSocketTlsPeersTest, AServerOnlyThePlatformStackSpeaksIsCachedAsNative) {
    set_fallback("Y");
    ASSERT_EQ(connect(io, url("native"), 5000), "ok");
    EXPECT_EQ(connections("native"), 2U);
    // The flag is 0 even under "Y": the second attempt changed the stack, not the certificate
    // check.
    EXPECT_EQ(cached(url("native")), "NativeTls/0");
}

TEST_F(WebSocketTlsPeersTest, ACachedNativeHostTurnedSelfSignedFailsAfterOneAttempt) {
    set_fallback("Y");
    // Seeds the cache as if an earlier connect had verified this host on the platform stack.
    wmx_common::remember_tls_choice(url("self"), TlsType::NativeTls, 0);
    const auto outcome = connect(io, url("self"), 5000);
    EXPECT_TRUE(outcome.starts_with("TLS error: ")) << outcome;
    EXPECT_EQ(connections("self"), 1U);
    // The failure neither removes the entry nor turns it into an accepting one, even with the
    // fallback allowed.
    EXPECT_EQ(cached(url("self")), "NativeTls/0");
    EXPECT_EQ(capture->messages(),
              std::vector<std::string>{"WebSocket connection failed with tls_type NativeTls: " +
                                       url("self") + ", " + outcome});
}

TEST_F(WebSocketTlsPeersTest, AMuteServerEndsTheConnectAfterOneAttempt) {
    set_fallback("Y");
    Recorder peer(io, std::nullopt, kMutePort);
    // The peer accepts but never answers, so the deadline of 300 runs out. That is not treated as
    // a TLS failure, so no other stack is tried and nothing is logged or cached.
    EXPECT_EQ(connect(io, url("mute"), 300), "deadline has elapsed");
    EXPECT_EQ(peer.connections, 1);
    EXPECT_EQ(cached(url("mute")), "-");
    EXPECT_TRUE(capture->messages().empty());
}

}  // namespace
