// `WsTransport` against a Beast WebSocket server that each test plays on 127.0.0.1 port 0:
// frames plain and sealed, text messages taken unopened, pings and the peer's close handled by
// Beast, protocol failures reported once and then the end of the stream, reads that outlive
// their time-out, sends that outlive theirs, and the drop of a transport mid-read. Then the
// table of the client texts of Beast's and Asio's errors.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/read.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket.hpp>

#include "capture_peer.hpp"
#include "platform/log.hpp"
#include "support/rendezvous_samples.hpp"
#include "transport/websocket.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::make_address;
using asio::ip::tcp;
using boost::system::error_code;
using platform::log::Level;
using transport::FrameCipher;
using transport::FrameResult;
using transport::WsTransport;

using Server = websocket::stream<tcp::socket>;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

std::array<std::uint8_t, FrameCipher::kKeyBytes> test_key() {
    std::array<std::uint8_t, FrameCipher::kKeyBytes> key{};
    for (std::size_t i = 0; i < key.size(); ++i) {
        key[i] = std::uint8_t(i * 7 + 1);
    }
    return key;
}

// What a read gave, as text: the frame's bytes, "<end>", or "error: <text>".
std::string describe(const FrameResult& result) {
    if (!result) {
        return "error: " + result.error().text;
    }
    if (!result.value()) {
        return "<end>";
    }
    return std::string(result.value()->begin(), result.value()->end());
}

class WsTransportTest : public ::testing::Test {
  protected:
    // The server's side of the next connection, once its opening handshake is done.
    asio::awaitable<Server> accept() {
        Server server(co_await listener.async_accept(asio::use_awaitable));
        co_await server.async_accept(asio::use_awaitable);
        server.binary(true);
        co_return server;
    }

    // A transport over a client stream whose opening handshake is done.
    asio::awaitable<WsTransport> open(std::uint64_t send_timeout_ms = 0) {
        auto stream = co_await capture::connect_to(listener.local_endpoint());
        const auto local = stream.local_endpoint().value();
        transport::WebSocketStream client(std::move(stream));
        co_await client.async_handshake("127.0.0.1", "/", asio::use_awaitable);
        co_return WsTransport(std::move(client), local, send_timeout_ms);
    }

    // Plays `server` against the next connection while `client` runs on a fresh transport.
    template <class ServerScript, class ClientScript>
    auto play(ServerScript server, ClientScript client, std::uint64_t send_timeout_ms = 0) {
        asio::co_spawn(
            io, [this, server]() -> asio::awaitable<void> { co_await server(co_await accept()); },
            asio::detached);
        return capture::run(io, [this, client, send_timeout_ms]() -> asio::awaitable<std::string> {
            auto transport = co_await open(send_timeout_ms);
            co_return co_await client(transport);
        }());
    }

    asio::io_context io;
    tcp::acceptor listener{io, tcp::endpoint(make_address("127.0.0.1"), 0)};
};

asio::awaitable<void> write_text(Server& server, std::string_view text) {
    server.text(true);
    co_await server.async_write(asio::buffer(text), asio::use_awaitable);
    server.binary(true);
}

asio::awaitable<std::string> read_message(Server& server, bool* binary = nullptr) {
    beast::flat_buffer buffer;
    co_await server.async_read(buffer, asio::use_awaitable);
    if (binary != nullptr) {
        *binary = server.got_binary();
    }
    co_return beast::buffers_to_string(buffer.data());
}

TEST_F(WsTransportTest, PlainFramesTravelAsBinaryMessagesAndTheCloseEndsTheStreamForGood) {
    std::string received;
    auto outcome = play(
        [&](Server server) -> asio::awaitable<void> {
            bool binary = false;
            const auto first = co_await read_message(server, &binary);
            received = first + (binary ? " binary" : " text");
            co_await server.async_write(asio::buffer(first), asio::use_awaitable);
            co_await write_text(server, "as text");
            co_await server.async_close(websocket::close_code::normal, asio::use_awaitable);
        },
        [](WsTransport& t) -> asio::awaitable<std::string> {
            const auto sent = co_await t.send_bytes(bytes("hello"));
            std::string out = sent ? "sent" : sent.error().text;
            for (int i = 0; i < 5; ++i) {
                out += " | " + describe(co_await t.next_frame());
            }
            const auto after = co_await t.send_bytes(bytes("late"));
            co_return out + " | " + (after ? "sent" : after.error().text);
        });
    EXPECT_EQ(received, "hello binary");
    EXPECT_EQ(outcome,
              "sent | hello | as text | <end> | <end> | <end> | "
              "Trying to work with closed connection");
}

TEST_F(WsTransportTest, AMessageLeavesEncodedAndSealedAsOneBinaryMessage) {
    const auto message = test_support::full_case(8);
    std::optional<transport::rendezvous_proto::RendezvousMessage> received;
    auto outcome = play(
        [&](Server server) -> asio::awaitable<void> {
            FrameCipher peer(test_key(), 0, 0);
            bool binary = false;
            auto frame = bytes(co_await read_message(server, &binary));
            if (binary && peer.decrypt_frame(frame)) {
                if (auto parsed = transport::rendezvous_proto::RendezvousMessage::parse(frame)) {
                    received = std::move(parsed).value();
                }
            }
        },
        [&](WsTransport& t) -> asio::awaitable<std::string> {
            t.set_cipher(FrameCipher(test_key(), 0, 0));
            const auto sent = co_await t.send_message(message);
            co_return sent ? "sent" : sent.error().text;
        });
    EXPECT_EQ(outcome, "sent");
    ASSERT_TRUE(received);
    EXPECT_TRUE(*received == message);
}

// Sent in pieces, each piece after the first would wait for the peer to acknowledge the one
// before it (Nagle's algorithm), so a message up to 64 KiB leaves as one frame.
TEST_F(WsTransportTest, AMessageOf64KiBLeavesAsOneFrame) {
    std::string header;
    auto outcome = play(
        [&](Server server) -> asio::awaitable<void> {
            // Header (2 bytes, 8 of length, 4 of mask) and payload, all read before the close.
            Bytes raw(2 + 8 + 4 + 64 * 1024);
            co_await asio::async_read(server.next_layer(), asio::buffer(raw), asio::use_awaitable);
            // FIN and binary; masked, with the 64-bit length form.
            header = std::to_string(raw[0]) + " " + std::to_string(raw[1]);
        },
        [](WsTransport& t) -> asio::awaitable<std::string> {
            const auto sent = co_await t.send_bytes(Bytes(64 * 1024, 0x11));
            co_return sent ? "sent" : sent.error().text;
        });
    EXPECT_EQ(outcome, "sent");
    EXPECT_EQ(header, "130 255");
}

TEST_F(WsTransportTest, SealedFramesOpenWhileTextMessagesPassUnopened) {
    std::string received;
    auto outcome = play(
        [&](Server server) -> asio::awaitable<void> {
            FrameCipher peer(test_key(), 0, 0);
            auto sealed = bytes(co_await read_message(server));
            received = std::to_string(sealed.size()) + " ";
            received +=
                peer.decrypt_frame(sealed) ? std::string(sealed.begin(), sealed.end()) : "unopened";
            const auto reply = peer.encrypt_frame(bytes("reply"));
            co_await server.async_write(asio::buffer(reply), asio::use_awaitable);
            co_await write_text(server, "plain text");
            // A frame that does not open still takes a counter value at the receiver, so the
            // peer skips one as well.
            const auto garbage = Bytes(20, 0xab);
            co_await server.async_write(asio::buffer(garbage), asio::use_awaitable);
            (void)peer.encrypt_frame(bytes("skipped"));
            const auto next = peer.encrypt_frame(bytes("after"));
            co_await server.async_write(asio::buffer(next), asio::use_awaitable);
            co_await server.async_close(websocket::close_code::normal, asio::use_awaitable);
        },
        [](WsTransport& t) -> asio::awaitable<std::string> {
            t.set_cipher(FrameCipher(test_key(), 0, 0));
            const auto sent = co_await t.send_bytes(bytes("frame"));
            std::string out = sent ? "sent" : sent.error().text;
            for (int i = 0; i < 5; ++i) {
                out += " | " + describe(co_await t.next_frame());
            }
            co_return out;
        });
    EXPECT_EQ(received, "21 frame");
    // "reply" opens with counter 1, the garbage fails with 2, "after" opens with 3.
    EXPECT_EQ(outcome, "sent | reply | plain text | error: decryption error | after | <end>");
}

TEST_F(WsTransportTest, APingBetweenTwoMessagesIsAnsweredAndNeverSeen) {
    std::vector<std::string> controls;
    auto outcome = play(
        [&](Server server) -> asio::awaitable<void> {
            server.control_callback([&](websocket::frame_type kind, beast::string_view payload) {
                controls.push_back((kind == websocket::frame_type::pong ? "pong " : "other ") +
                                   std::string(payload));
            });
            co_await server.async_write(asio::buffer(std::string("one")), asio::use_awaitable);
            co_await server.async_ping("are you there", asio::use_awaitable);
            co_await server.async_write(asio::buffer(std::string("two")), asio::use_awaitable);
            // The client answered the ping while reading "two", before it sent this.
            const auto done = co_await read_message(server);
            controls.push_back(done);
            co_await server.async_close(websocket::close_code::normal, asio::use_awaitable);
        },
        [](WsTransport& t) -> asio::awaitable<std::string> {
            std::string out = describe(co_await t.next_frame());
            out += " | " + describe(co_await t.next_frame());
            (void)co_await t.send_bytes(bytes("done"));
            out += " | " + describe(co_await t.next_frame());
            co_return out;
        });
    EXPECT_EQ(outcome, "one | two | <end>");
    EXPECT_EQ(controls, (std::vector<std::string>{"pong are you there", "done"}));
}

// Frames that break the protocol, written raw by the server after the opening handshake.
struct Violation {
    const char* name;
    Bytes raw;
    const char* logged;
};

class WsTransportViolationTest : public WsTransportTest,
                                 public ::testing::WithParamInterface<Violation> {};

TEST_P(WsTransportViolationTest, IsLoggedOnceAndReturnedWithThePrefixThenTheStreamEnds) {
    platform::log::ScopedCapture logs(Level::trace);
    const auto raw = GetParam().raw;
    auto outcome = play(
        [raw](Server server) -> asio::awaitable<void> {
            co_await asio::async_write(server.next_layer(), asio::buffer(raw), asio::use_awaitable);
            // Beast closes the connection after its close frame; drain until then.
            std::array<char, 256> sink{};
            for (;;) {
                const auto [ec, n] = co_await server.next_layer().async_read_some(
                    asio::buffer(sink), asio::as_tuple(asio::use_awaitable));
                if (ec) {
                    co_return;
                }
            }
        },
        [](WsTransport& t) -> asio::awaitable<std::string> {
            std::string out = describe(co_await t.next_frame());
            out += " | " + describe(co_await t.next_frame());
            out += " | " + describe(co_await t.next_frame_timeout(10));
            co_return out;
        });
    const std::string logged = GetParam().logged;
    EXPECT_EQ(outcome, "error: WebSocket protocol error: " + logged + " | <end> | <end>");
    const auto records = logs->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, Level::error);
    EXPECT_EQ(records[0].target, "wmx_common::websocket");
    EXPECT_EQ(records[0].message, logged);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, WsTransportViolationTest,
    ::testing::Values(
        Violation{"ReservedOpcode",
                  {0x83, 0x00},
                  "WebSocket protocol error: The WebSocket frame contained an illegal opcode"},
        Violation{"TextThatIsNotUtf8", {0x81, 0x02, 0xc3, 0x28}, "UTF-8 encoding error"},
        Violation{"MaskedFrameFromTheServer",
                  {0x82, 0x81, 1, 2, 3, 4, 'x' ^ 1},
                  "WebSocket protocol error: The WebSocket frame was masked"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(WsTransportTest, AConnectionClosedWithoutAClosingHandshakeIsTheEndOfTheStreamUnlogged) {
    platform::log::ScopedCapture logs(Level::trace);
    auto outcome = play(
        [](Server server) -> asio::awaitable<void> {
            const Bytes half = {0x82, 0x05, 'a'};
            co_await asio::async_write(server.next_layer(), asio::buffer(half),
                                       asio::use_awaitable);
            server.next_layer().close();
        },
        [](WsTransport& t) -> asio::awaitable<std::string> {
            std::string out = describe(co_await t.next_frame());
            out += " | " + describe(co_await t.next_frame());
            co_return out;
        });
    EXPECT_EQ(outcome, "<end> | <end>");
    EXPECT_TRUE(logs->records().empty());
}

TEST_F(WsTransportTest, AReadThatOutlivesItsTimeOutHandsItsFrameToTheNextCall) {
    auto outcome = play(
        [](Server server) -> asio::awaitable<void> {
            // Nothing is sent until the client has given up waiting and says so.
            const auto go = co_await read_message(server);
            co_await server.async_write(asio::buffer("late after " + go), asio::use_awaitable);
            co_await server.async_close(websocket::close_code::normal, asio::use_awaitable);
        },
        [](WsTransport& t) -> asio::awaitable<std::string> {
            std::string out = describe(co_await t.next_frame_timeout(0));
            // A second read would break Beast's stream: this one must wait on the first.
            out += " | " + describe(co_await t.next_frame_timeout(20));
            (void)co_await t.send_bytes(bytes("go"));
            out += " | " + describe(co_await t.next_frame_timeout(60'000));
            out += " | " + describe(co_await t.next_frame());
            co_return out;
        });
    EXPECT_EQ(outcome, "<end> | <end> | late after go | <end>");
}

TEST_F(WsTransportTest, ASendThatOutlivesItsTimeOutLeavesTheStreamClosed) {
    // The server never reads, so the connection's buffers fill up and a send has to wait.
    std::optional<Server> mute;
    auto outcome = play(
        [&](Server server) -> asio::awaitable<void> {
            mute.emplace(std::move(server));
            co_return;
        },
        [](WsTransport& t) -> asio::awaitable<std::string> {
            std::string first_failure = "no send failed";
            int sends = 0;
            for (; sends < 256; ++sends) {
                const auto sent = co_await t.send_bytes(Bytes(1 << 20, 0x5a));
                if (!sent) {
                    first_failure = sent.error().text;
                    break;
                }
            }
            std::string out = first_failure + " | " + describe(co_await t.next_frame());
            const auto again = co_await t.send_bytes(bytes("x"));
            co_return out + " | " + (again ? "sent" : again.error().text);
        },
        50);
    EXPECT_EQ(outcome, "deadline has elapsed | <end> | Trying to work with closed connection");
}

TEST_F(WsTransportTest, DroppingTheTransportMidReadClosesTheConnectionWithoutAClosingHandshake) {
    std::string seen;
    auto outcome = play(
        [&](Server server) -> asio::awaitable<void> {
            std::array<char, 64> buffer{};
            const auto [ec, n] = co_await server.next_layer().async_read_some(
                asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
            seen = std::to_string(n) + " " + (ec == asio::error::eof ? "eof" : ec.message());
        },
        [](WsTransport& t) -> asio::awaitable<std::string> {
            const auto result = describe(co_await t.next_frame_timeout(10));
            { WsTransport dropped = std::move(t); }
            co_return result;
        });
    EXPECT_EQ(outcome, "<end>");
    EXPECT_EQ(seen, "0 eof");
}

TEST(WebSocketErrorTextTest, MapsEachFailureOntoTheClientText) {
    namespace http = beast::http;
    const std::vector<std::pair<error_code, std::string>> cases = {
        {websocket::error::closed, "Connection closed normally"},
        {asio::error::operation_aborted, "Trying to work with closed connection"},
        {asio::error::bad_descriptor, "Trying to work with closed connection"},
        {asio::error::connection_refused, "IO error: Connection refused"},
        {asio::error::eof, "IO error: End of file"},
        {asio::error::host_not_found, "IO error: Host not found (authoritative)"},
        {asio::ssl::error::stream_truncated, "TLS error: stream truncated"},
        {websocket::error::message_too_big,
         "Space limit exceeded: The WebSocket message exceeded the locally configured limit"},
        {websocket::error::buffer_overflow,
         "Space limit exceeded: The WebSocket operation caused a dynamic buffer overflow"},
        {websocket::error::bad_frame_payload, "UTF-8 encoding error"},
        {websocket::error::bad_opcode,
         "WebSocket protocol error: The WebSocket frame contained an illegal opcode"},
        {websocket::error::no_sec_accept,
         "WebSocket protocol error: The WebSocket handshake Sec-WebSocket-Accept field is "
         "missing"},
        {http::error::bad_version, "HTTP format error: bad version"},
    };
    for (const auto& [ec, text] : cases) {
        EXPECT_EQ(transport::websocket_error_text(ec), text) << ec.category().name();
    }
}

}  // namespace
