// Both TLS stacks against an in-process TLS server with the test PKI's certificates: what each
// configuration accepts and refuses, the name check, SNI, the portable client's suite policy,
// `NoVerifier`'s ClientHello, and the root loading that a verifying configuration does. The
// test CA reaches both stacks the way the system's roots do, through SSL_CERT_FILE.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <boost/asio/read.hpp>

#include "capture_peer.hpp"
#include "platform/log.hpp"
#include "support/temp_dir.hpp"
#include "support/tls_peer.hpp"
#include "transport/tls/native_tls.hpp"
#include "transport/tls/verifier.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using transport::TlsConnector;

enum class Stack { portable, native };

platform::Result<TlsConnector> connector(Stack stack, bool accept_invalid) {
    return stack == Stack::portable ? transport::make_tls_client_config(accept_invalid)
                                    : transport::make_native_tls_connector(accept_invalid);
}

// How one connection attempt ended. `certificate_rejected` is copied from the handshake error
// alone, so a failed connect or a missing connector leaves it false.
struct Outcome {
    std::string text;  // "ok" after a line went both ways, else the error text
    bool certificate_rejected = false;
};

asio::awaitable<Outcome> exchange(tcp::endpoint server, TlsConnector tls, std::string name) {
    auto socket =
        co_await transport::connect_socket_from(tcp::endpoint(server.protocol(), 0), server, 5000);
    if (!socket) {
        co_return Outcome{"no connection: " + socket.error().text, false};
    }
    auto stream = co_await transport::tls_client_handshake(
        transport::ByteStream::from_socket(std::move(socket).value()), std::move(tls), name);
    if (!stream) {
        co_return Outcome{stream.error().error.text, stream.error().certificate_rejected};
    }
    // `as_tuple` turns a write error into a value, which is dropped here, instead of an exception.
    // The outcome is then judged by the reply. The length 3 leaves out the literal's closing zero
    // byte.
    co_await asio::async_write(*stream, asio::buffer("hi\n", 3),
                               asio::as_tuple(asio::use_awaitable));
    auto reply = co_await capture::read_exactly(*stream, 2);
    co_return Outcome{reply, false};
}

class TlsHandshakeTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The certificates are made once and shared by all tests of the suite, so tests may add
        // files to the directory but must not change the ones that are there.
        pki_ = new test_support::TempDir();
        ASSERT_TRUE(tls_peer::make_pki(pki_->path()));
    }
    static void TearDownTestSuite() {
        delete pki_;
        pki_ = nullptr;
    }
    // This runs before every test because some of them point SSL_CERT_FILE elsewhere. SSL_CERT_DIR
    // is cleared so that no directory from the environment adds roots of its own.
    void SetUp() override {
        ::setenv("SSL_CERT_FILE", (pki_->path() / "ca.pem").c_str(), 1);
        ::unsetenv("SSL_CERT_DIR");
    }

    // `name` is what the client checks the certificate against, while `address` is where the
    // server listens and the client connects. Keeping them apart lets a test ask for a wrong name
    // and still reach the server.
    Outcome connect(Stack stack, bool accept_invalid, tls_peer::ServerOptions server_options,
                    std::string name = "localhost", const std::string& address = "127.0.0.1") {
        asio::io_context io;
        tls_peer::Server server(io, pki_->path(), server_options, address);
        auto tls = connector(stack, accept_invalid);
        if (!tls) {
            return Outcome{"no connector: " + tls.error().text};
        }
        // The lambda is a temporary, and its coroutine reaches its captures through it. It lives
        // until the end of this full expression, so the coroutine has to be finished when `run`
        // returns.
        auto outcome = capture::run(io, [&]() -> asio::awaitable<Outcome> {
            auto result = co_await exchange(server.endpoint(), *tls, name);
            server.stop();
            co_return result;
        }());
        // Each connection replaces the list, so a test sees only the names from its latest
        // `connect`. The early return above leaves the previous list in place.
        names_ = server.server_names;
        return outcome;
    }

    static test_support::TempDir* pki_;
    std::vector<std::string> names_;
};

test_support::TempDir* TlsHandshakeTest::pki_ = nullptr;

// A frame header and its payload written as two buffers leave in one write, as over a plain
// socket; otherwise the payload's record waits for the peer's acknowledgement of the header's.
TEST_F(TlsHandshakeTest, OneWriteTakesSeveralSmallBuffers) {
    asio::io_context io;
    tls_peer::Server server(io, pki_->path());
    auto tls = connector(Stack::portable, false);
    ASSERT_TRUE(tls);
    std::size_t written = 0;
    const std::string reply = capture::run(io, [&]() -> asio::awaitable<std::string> {
        auto socket = co_await transport::connect_socket_from(tcp::endpoint(tcp::v4(), 0),
                                                              server.endpoint(), 5000);
        if (!socket) {
            co_return socket.error().text;
        }
        auto stream = co_await transport::tls_client_handshake(
            transport::ByteStream::from_socket(std::move(socket).value()), *tls, "localhost");
        if (!stream) {
            co_return stream.error().error.text;
        }
        const std::array<asio::const_buffer, 2> parts{asio::buffer("h", 1), asio::buffer("i\n", 2)};
        // One `async_write_some` is the point here: `async_write` would loop until everything was
        // out and hide a stream that takes one buffer at a time.
        auto [ec, count] =
            co_await stream->async_write_some(parts, asio::as_tuple(asio::use_awaitable));
        written = count;
        auto answer = co_await capture::read_exactly(*stream, 2);
        server.stop();
        co_return ec ? ec.message() : answer;
    }());
    // Three is 1 byte from the first buffer and 2 from the second; a stream that took only the
    // first would report 1.
    EXPECT_EQ(written, 3u);
    EXPECT_EQ(reply, "ok");
}

TEST_F(TlsHandshakeTest, VerifyingStacksTakeTheTestCaAndCheckTheServerName) {
    struct Case {
        Stack stack;
        std::string stem;
        std::string name;
        std::string expected;
    };
    const Case cases[] = {
        {Stack::portable, "good", "localhost", "ok"},
        {Stack::portable, "good", "127.0.0.1", "ok"},
        {Stack::portable, "self", "localhost",
         "certificate verify failed (self-signed certificate)"},
        {Stack::portable, "expired", "localhost",
         "certificate verify failed (certificate has expired)"},
        {Stack::portable, "wrong", "localhost", "certificate verify failed (hostname mismatch)"},
        {Stack::portable, "good", "other.test", "certificate verify failed (hostname mismatch)"},
        {Stack::portable, "good", "10.0.0.1", "certificate verify failed (IP address mismatch)"},
        {Stack::native, "good", "localhost", "ok"},
        {Stack::native, "self", "localhost", "certificate verify failed (self-signed certificate)"},
        {Stack::native, "expired", "127.0.0.1",
         "certificate verify failed (certificate has expired)"},
        // The name is checked, not only the chain.
        {Stack::native, "wrong", "localhost", "certificate verify failed (hostname mismatch)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stem + " as " + c.name + (c.stack == Stack::native ? " native" : ""));
        const auto outcome = connect(c.stack, false, {c.stem}, c.name);
        EXPECT_EQ(outcome.text, c.expected);
        // Every failure in the table is about the certificate, so the flag must be set exactly
        // when the text is not "ok".
        EXPECT_EQ(outcome.certificate_rejected, c.expected != "ok");
    }
}

TEST_F(TlsHandshakeTest, AcceptingStacksTakeExpiredSelfSignedAndWrongNameServers) {
    for (const auto stack : {Stack::portable, Stack::native}) {
        // All three are refused by the verifying stacks in the table above, so "ok" here comes
        // from `accept_invalid` alone.
        for (const std::string stem : {"self", "expired", "wrong"}) {
            SCOPED_TRACE(stem);
            EXPECT_EQ(connect(stack, true, {stem}).text, "ok");
        }
    }
}

TEST_F(TlsHandshakeTest, OnlyHostNamesAreSentAsServerName) {
    EXPECT_EQ(connect(Stack::portable, false, {}, "localhost").text, "ok");
    EXPECT_EQ(names_, std::vector<std::string>{"localhost"});
    EXPECT_EQ(connect(Stack::portable, false, {}, "127.0.0.1").text, "ok");
    // The server saw one handshake without a server name and recorded it as an empty string. TLS
    // allows only host names in that extension, not address literals.
    EXPECT_EQ(names_, std::vector<std::string>{""});
    // The native stack is held to the same rule, here with checking turned off.
    EXPECT_EQ(connect(Stack::native, true, {}, "127.0.0.1").text, "ok");
    EXPECT_EQ(names_, std::vector<std::string>{""});
}

TEST_F(TlsHandshakeTest, AnIpv6LiteralIsCheckedAsAnAddress) {
    {
        asio::io_context io;
        tcp::acceptor probe(io);
        boost::system::error_code ec;
        probe.open(tcp::v6(), ec);
        if (!ec) {
            // Opening a v6 socket can succeed on a machine without a ::1 address, so the probe
            // also binds, with port 0 to avoid a clash with a port in use.
            probe.bind(tcp::endpoint(asio::ip::make_address("::1"), 0), ec);
        }
        if (ec) {
            GTEST_SKIP() << "no IPv6 loopback here: " << ec.message();
        }
    }
    for (const auto stack : {Stack::portable, Stack::native}) {
        EXPECT_EQ(connect(stack, false, {}, "::1", "::1").text, "ok");
        EXPECT_EQ(names_, std::vector<std::string>{""});
        // The client still connects to ::1; "::2" is only the address it expects in the
        // certificate.
        EXPECT_EQ(connect(stack, false, {}, "::2", "::1").text,
                  "certificate verify failed (IP address mismatch)");
    }
}

TEST_F(TlsHandshakeTest, PortableClientRefusesCbcSuitesThatTheNativeStackTakes) {
    const tls_peer::ServerOptions cbc{"rsa", true};
    // The handshake fails because no suite is shared, which is settled before any certificate is
    // checked, so the flag must stay false.
    EXPECT_FALSE(connect(Stack::portable, false, cbc).certificate_rejected);
    EXPECT_NE(connect(Stack::portable, false, cbc).text, "ok");
    // Accepting invalid certificates must not widen the list of suites.
    EXPECT_NE(connect(Stack::portable, true, cbc).text, "ok");
    EXPECT_EQ(connect(Stack::native, false, cbc).text, "ok");
}

TEST_F(TlsHandshakeTest, BuiltInRootsAloneDoNotTrustTheTestCa) {
    ::setenv("SSL_CERT_FILE", (pki_->path() / "good.pem").c_str(), 1);
    // SSL_CERT_FILE now names the server's own certificate and not the CA that issued it, so the
    // issuer stays unknown. The number pins the size of the built-in list: a change to the list
    // has to change it as well.
    EXPECT_EQ(transport::builtin_root_count(), 142u);
    const auto outcome = connect(Stack::portable, false, {});
    EXPECT_EQ(outcome.text, "certificate verify failed (unable to get local issuer certificate)");
}

TEST_F(TlsHandshakeTest, UnreadableRootsAreLoggedAndTheConfigurationStillBuilds) {
    const auto missing = pki_->path() / "missing.pem";
    ::setenv("SSL_CERT_FILE", missing.c_str(), 1);
    // The capture has to be in place before the configuration is built, since that is when the
    // roots are loaded and the warning is logged.
    platform::log::ScopedCapture capture(platform::log::Level::warn);
    ASSERT_TRUE(transport::make_tls_client_config(false).ok());
    EXPECT_EQ(capture->messages(),
              std::vector<std::string>{"native root CA certificate loading errors: [" +
                                       missing.string() + ": No such file or directory]"});
    // Without the clear, the first configuration's warning would still be there and the last check
    // would fail.
    capture->clear();
    ASSERT_TRUE(transport::make_tls_client_config(true).ok());
    EXPECT_TRUE(capture->messages().empty());  // accepting loads no roots
}

TEST_F(TlsHandshakeTest, CertificatesThatDoNotParseAreSkippedSilently) {
    const auto bundle = pki_->path() / "with-bad-der.pem";
    // The unusable block comes before the CA, so the loader must go on past it for the connection
    // to work. The stream is a temporary, closed at the end of this statement, so the file is
    // complete before anything reads it.
    std::ofstream(bundle) << "-----BEGIN CERTIFICATE-----\nAQID\n-----END CERTIFICATE-----\n"
                          << test_support::read_file(pki_->path() / "ca.pem");
    ::setenv("SSL_CERT_FILE", bundle.c_str(), 1);
    platform::log::ScopedCapture capture(platform::log::Level::warn);
    EXPECT_EQ(connect(Stack::portable, false, {}).text, "ok");
    EXPECT_TRUE(capture->messages().empty());
}

// The signature_algorithms extension of the first ClientHello that `client` sends.
std::vector<std::uint16_t> offered_schemes(TlsConnector client) {
    // A bare listener stands in for the server: it reads the client's first record and sends
    // nothing back. The bytes are then parsed by hand.
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    std::string hello;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            auto socket = co_await acceptor.async_accept(asio::use_awaitable);
            std::string header(5, '\0');
            co_await asio::async_read(socket, asio::buffer(header), asio::use_awaitable);
            // The 5-byte record header ends with the length, high byte first: 02 00 means 512. The
            // casts to unsigned matter because a plain `char` of 0x80 or more may be negative and
            // would spoil the sum.
            hello.resize(std::size_t((std::uint8_t(header[3]) << 8) | std::uint8_t(header[4])));
            co_await asio::async_read(socket, asio::buffer(hello), asio::use_awaitable);
        },
        asio::detached);
    // The handshake cannot succeed: the accepted socket closes when its coroutine ends. The
    // outcome is ignored, as only the bytes in `hello` count.
    capture::run(io, [&]() -> asio::awaitable<Outcome> {
        co_return co_await exchange(acceptor.local_endpoint(), client, "localhost");
    }());
    // `at` throws on an index past the end, so a short or malformed hello fails the test instead
    // of reading outside the string.
    const auto u8 = [&](std::size_t at) { return std::size_t(std::uint8_t(hello.at(at))); };
    const auto u16 = [&](std::size_t at) { return (u8(at) << 8) | u8(at + 1); };
    std::size_t p = 4 + 2 + 32;  // handshake header, version, random
    // Each variable-length field is skipped by the size of its length prefix plus the length
    // itself. A 32-byte session id moves `p` by 33.
    p += 1 + u8(p);              // session id
    p += 2 + u16(p);             // cipher suites
    p += 1 + u8(p);              // compression methods
    // `p` stands at the two-byte total length of the extensions, and `end` is one past the last of
    // them.
    const std::size_t end = p + 2 + u16(p);
    // An extension is a two-byte type, a two-byte length and a body, so the next one starts 4
    // bytes plus the body length further on.
    for (p += 2; p + 4 <= end; p += 4 + u16(p + 2)) {
        if (u16(p) == 0x000d) {
            std::vector<std::uint16_t> schemes;
            // The body starts with the list's own length at `p + 4`, and the schemes follow from
            // `p + 6`, two bytes each. Thirteen schemes make a length of 26 and thirteen turns of
            // this loop.
            for (std::size_t q = p + 6; q < p + 6 + u16(p + 4); q += 2) {
                schemes.push_back(std::uint16_t(u16(q)));
            }
            return schemes;
        }
    }
    // A hello without the extension gives an empty list, which callers must tell apart from a real
    // offer.
    return {};
}

TEST_F(TlsHandshakeTest, NoVerifierOffersItsThirteenSchemesInOrder) {
    auto accepting = transport::make_tls_client_config(true);
    ASSERT_TRUE(accepting.ok());
    const auto& expected = transport::NoVerifier::signature_schemes;
    // The vectors are compared element by element, so a changed order fails as surely as a missing
    // scheme.
    EXPECT_EQ(offered_schemes(*accepting),
              std::vector<std::uint16_t>(expected.begin(), expected.end()));
    EXPECT_EQ(transport::NoVerifier::debug_text, "NoVerifier");
    // A verifying configuration keeps OpenSSL's own list, without the SHA-1 schemes.
    auto verifying = transport::make_tls_client_config(false);
    ASSERT_TRUE(verifying.ok());
    const auto offered = offered_schemes(*verifying);
    // An empty list would also contain no SHA-1 scheme, so without this check the next one could
    // pass with nothing offered.
    EXPECT_FALSE(offered.empty());
    EXPECT_EQ(std::count(offered.begin(), offered.end(), 0x0201), 0);
}

}  // namespace
