// `ByteStream`: reads and writes over an in-memory stream, gather writes of the socket forms, the
// TCP form's local address and close, and a Beast WebSocket client over it against a Beast server
// on loopback, whose close leaves the stream closed.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "capture_peer.hpp"
#include "support/scripted_stream.hpp"
#include "transport/stream.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::make_address;
using asio::ip::tcp;
using test_support::ScriptedStream;
using transport::ByteStream;

// Lets the test look at a scripted stream that a ByteStream owns.
struct ScriptedRef {
    using executor_type = ScriptedStream::executor_type;
    ScriptedStream* stream;
    executor_type get_executor() const { return stream->get_executor(); }
    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        return stream->async_read_some(buffers, std::forward<Token>(token));
    }
    template <class Buffers, class Token>
    auto async_write_some(const Buffers& buffers, Token&& token) {
        return stream->async_write_some(buffers, std::forward<Token>(token));
    }
};

TEST(StreamTest, ReadsAndWritesGoToTheFirstNonEmptyBuffer) {
    asio::io_context io;
    ScriptedStream scripted(io.get_executor(), {{{'a', 'b', 'c'}, {}}});
    const tcp::endpoint local(make_address("127.0.0.1"), 4242);
    auto stream = ByteStream::adapt(ScriptedRef{&scripted}, local);
    auto outcome = capture::run(io, [&]() -> asio::awaitable<std::string> {
        std::array<char, 0> none{};
        std::array<char, 8> room{};
        const std::array<asio::mutable_buffer, 2> buffers = {asio::buffer(none),
                                                             asio::buffer(room)};
        const auto [ec, count] =
            co_await stream.async_read_some(buffers, asio::as_tuple(asio::use_awaitable));
        const std::string out = "ab";
        const std::array<asio::const_buffer, 2> writes = {asio::const_buffer(), asio::buffer(out)};
        const auto [wec, wrote] =
            co_await stream.async_write_some(writes, asio::as_tuple(asio::use_awaitable));
        const auto [fec] = co_await stream.async_flush(asio::as_tuple(asio::use_awaitable));
        const auto [eec, none_read] = co_await stream.async_read_some(
            asio::buffer(room), asio::as_tuple(asio::use_awaitable));
        co_return std::string(room.data(), count) + " " + std::to_string(wrote) + " " +
            fec.message() + " " + eec.message();
    }());
    EXPECT_EQ(outcome, "abc 2 Success End of file");
    EXPECT_EQ(std::string(scripted.written.begin(), scripted.written.end()), "ab");
    ASSERT_TRUE(stream.local_endpoint());
    EXPECT_EQ(stream.local_endpoint().value(), local);
}

TEST(StreamTest, AnAdaptedStreamWithoutAddressSaysSo) {
    asio::io_context io;
    auto stream = ByteStream::adapt(ScriptedStream(io.get_executor()));
    ASSERT_FALSE(stream.local_endpoint());
    EXPECT_EQ(stream.local_endpoint().error().text, "stream has no local address");
}

TEST(StreamTest, TheTcpFormReportsItsLocalAddressAndCloses) {
    asio::io_context io;
    tcp::acceptor listener(io, tcp::endpoint(make_address("127.0.0.1"), 0));
    auto outcome = capture::run(io, [&]() -> asio::awaitable<std::string> {
        auto stream = co_await capture::connect_to(listener.local_endpoint());
        auto accepted = co_await listener.async_accept(asio::use_awaitable);
        const auto local = stream.local_endpoint();
        const bool same = local && local.value() == accepted.remote_endpoint();
        stream.close();
        char byte = 0;
        const auto [ec, count] = co_await stream.async_read_some(
            asio::buffer(&byte, 1), asio::as_tuple(asio::use_awaitable));
        co_return std::to_string(same) + " " + std::to_string(bool(ec)) + " " +
            std::to_string(stream.local_endpoint().ok());
    }());
    EXPECT_EQ(outcome, "1 1 0");
}

// A frame header written apart from its payload would be held back by Nagle's algorithm until
// the peer acknowledged the header: a socket, and a tunnel over one, write both at once.
TEST(StreamTest, SocketFormsWriteSeveralBuffersInOneWrite) {
    for (const bool tunnel : {false, true}) {
        asio::io_context io;
        tcp::acceptor listener(io, tcp::endpoint(make_address("127.0.0.1"), 0));
        auto outcome = capture::run(io, [&]() -> asio::awaitable<std::string> {
            auto stream = co_await capture::connect_to(listener.local_endpoint());
            if (tunnel) {
                stream = ByteStream::tunnel(std::move(stream), {});
            }
            auto accepted = co_await listener.async_accept(asio::use_awaitable);
            const std::string header = "head:", payload = "payload";
            const std::array<asio::const_buffer, 3> writes = {
                asio::buffer(header), asio::const_buffer(), asio::buffer(payload)};
            const auto [ec, wrote] =
                co_await stream.async_write_some(writes, asio::as_tuple(asio::use_awaitable));
            std::string got(wrote, '\0');
            co_await asio::async_read(accepted, asio::buffer(got), asio::use_awaitable);
            co_return std::to_string(wrote) + " " + got;
        }());
        EXPECT_EQ(outcome, "12 head:payload") << (tunnel ? "tunnel" : "socket");
    }
}

asio::awaitable<void> echo_server(tcp::acceptor& listener) {
    websocket::stream<tcp::socket> server(co_await listener.async_accept(asio::use_awaitable));
    co_await server.async_accept(asio::use_awaitable);
    beast::flat_buffer buffer;
    co_await server.async_read(buffer, asio::use_awaitable);
    server.binary(true);
    co_await server.async_write(buffer.data(), asio::use_awaitable);
    co_await server.async_close(websocket::close_code::normal, asio::use_awaitable);
}

TEST(StreamTest, CarriesAWebSocketWhoseCloseOnlyClosesTheStream) {
    asio::io_context io;
    tcp::acceptor listener(io, tcp::endpoint(make_address("127.0.0.1"), 0));
    asio::co_spawn(io, echo_server(listener), asio::detached);
    auto outcome = capture::run(io, [&]() -> asio::awaitable<std::string> {
        websocket::stream<ByteStream> client(
            co_await capture::connect_to(listener.local_endpoint()));
        co_await client.async_handshake("127.0.0.1", "/", asio::use_awaitable);
        client.binary(true);
        const std::string message = "frame";
        co_await client.async_write(asio::buffer(message), asio::use_awaitable);
        beast::flat_buffer buffer;
        co_await client.async_read(buffer, asio::use_awaitable);
        const auto echoed = beast::buffers_to_string(buffer.data());
        buffer.clear();
        // The server's close: Beast answers it and tears the stream down, which closes it.
        const auto [ec, count] =
            co_await client.async_read(buffer, asio::as_tuple(asio::use_awaitable));
        co_return echoed + " " + ec.message() + " " +
            std::to_string(client.next_layer().local_endpoint().ok());
    }());
    EXPECT_EQ(outcome, "frame The WebSocket stream was gracefully closed at both endpoints 0");
}

}  // namespace
