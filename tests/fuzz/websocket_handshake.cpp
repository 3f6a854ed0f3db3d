// Fuzz target for the WebSocket connect's opening handshake and the frames after it: the input is
// everything the server sends. Each "@ACCEPT@" in it becomes the accept value of the key the
// client actually sent, so inputs can get past the handshake; the frames are then read with
// `WsTransport::next_frame` until the stream ends. The handshake may succeed only on a 101 answer,
// and reading must end.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/core/detail/base64.hpp>
#include <boost/beast/core/detail/sha1.hpp>

#include "fuzz_check.hpp"
#include "transport/websocket_connect.hpp"

namespace {

using fuzz_support::check;

namespace asio = boost::asio;
namespace beast = boost::beast;

std::string accept_for(std::string_view key) {
    const std::string input = std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    beast::detail::sha1_context context;
    beast::detail::init(context);
    beast::detail::update(context, input.data(), input.size());
    unsigned char digest[beast::detail::sha1_context::digest_size];
    beast::detail::finish(context, digest);
    std::string out(beast::detail::base64::encoded_size(sizeof digest), '\0');
    out.resize(beast::detail::base64::encode(out.data(), digest, sizeof digest));
    return out;
}

std::string key_of(const std::string& request) {
    constexpr std::string_view field = "\r\nSec-WebSocket-Key: ";
    const auto at = request.find(field);
    check(at != std::string::npos);
    const auto start = at + field.size();
    return request.substr(start, request.find("\r\n", start) - start);
}

asio::awaitable<void> serve(beast::test::stream& server, std::string answer) {
    std::string request;
    auto [ec, count] = co_await asio::async_read_until(
        server, asio::dynamic_buffer(request), "\r\n\r\n", asio::as_tuple(asio::use_awaitable));
    check(!ec);
    const auto accept = accept_for(key_of(request.substr(0, count)));
    for (auto at = answer.find("@ACCEPT@"); at != std::string::npos;
         at = answer.find("@ACCEPT@", at + accept.size())) {
        answer.replace(at, 8, accept);
    }
    co_await asio::async_write(server, asio::buffer(answer), asio::as_tuple(asio::use_awaitable));
    server.close();
}

asio::awaitable<void> client(transport::WebSocketStream ws, std::string_view answer) {
    const auto request = transport::websocket_request("ws://127.0.0.1:21118/ws/id").value();
    auto status = co_await transport::websocket_handshake(ws, request);
    if (!status) {
        co_return;
    }
    check(answer.starts_with("HTTP/1.1 101"));
    transport::WsTransport transport(std::move(ws), {}, 0);
    for (std::size_t frames = 0;; ++frames) {
        check(frames <= answer.size());
        auto frame = co_await transport.next_frame();
        if (!frame || !frame.value()) {
            co_return;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view answer(reinterpret_cast<const char*>(data), size);
    asio::io_context io;
    beast::test::stream near(io);
    beast::test::stream far(io);
    near.connect(far);
    asio::co_spawn(io, serve(far, std::string(answer)), asio::detached);
    asio::co_spawn(
        io,
        client(transport::WebSocketStream(transport::ByteStream::adapt(std::move(near))), answer),
        asio::detached);
    io.run();
    return 0;
}
