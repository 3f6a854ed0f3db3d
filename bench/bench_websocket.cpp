// Messages echoed through `WsTransport` beside a raw TCP echo of the same bytes, measured in the
// same run, for 100-byte and 64 KiB messages.
//
// Each figure is one message and its echo at a time on one connection to an echo server on
// 127.0.0.1, which runs on a thread of its own with its own runtime. The WebSocket server is
// Beast's, sending each echo as one frame; the client is the transport over a socket connected as
// the WebSocket connect does it (Nagle's algorithm left on). The raw baseline sends each message
// behind a 4-byte length in one write over a plain Asio socket and reads the echo back, against a
// server that reads the length and the message and writes both back in one write.
//
//   WsTransportEcho/<size>: `send_frame` then `next_frame`.
//   RawTcpEcho/<size>:      the same bytes, length-prefixed, over raw TCP.
#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "transport/websocket.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;

// A server that serves one connection with `serve` on a thread of its own.
class EchoServer {
  public:
    template <class Serve>
    explicit EchoServer(Serve serve) {
        asio::co_spawn(io_, serve(acceptor_), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    ~EchoServer() {
        io_.stop();
        thread_.join();
    }
    EchoServer(const EchoServer&) = delete;
    EchoServer& operator=(const EchoServer&) = delete;

    tcp::endpoint endpoint() const { return acceptor_.local_endpoint(); }

  private:
    asio::io_context io_;
    tcp::acceptor acceptor_{io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
    std::thread thread_;
};

// The servers answer without Nagle's algorithm, so neither figure waits on a delayed
// acknowledgement of an echo's last segment.
asio::awaitable<tcp::socket> accept(tcp::acceptor& acceptor) {
    auto socket = co_await acceptor.async_accept(asio::use_awaitable);
    socket.set_option(tcp::no_delay(true));
    co_return socket;
}

asio::awaitable<void> beast_echo(tcp::acceptor& acceptor) {
    websocket::stream<tcp::socket> ws(co_await accept(acceptor));
    co_await ws.async_accept(asio::use_awaitable);
    ws.binary(true);
    // Each echo leaves as one frame, as the transport's own messages do, rather than in frames
    // of Beast's 4 KiB write buffer.
    ws.auto_fragment(false);
    beast::flat_buffer buffer;
    for (;;) {
        const auto [ec, n] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
        if (ec) {
            co_return;
        }
        const auto [wec, wn] =
            co_await ws.async_write(buffer.data(), asio::as_tuple(asio::use_awaitable));
        if (wec) {
            co_return;
        }
        buffer.consume(buffer.size());
    }
}

asio::awaitable<void> raw_echo(tcp::acceptor& acceptor) {
    auto socket = co_await accept(acceptor);
    std::array<std::uint8_t, 4> header{};
    std::vector<std::uint8_t> payload;
    for (;;) {
        const auto [ec, n] = co_await asio::async_read(socket, asio::buffer(header),
                                                       asio::as_tuple(asio::use_awaitable));
        if (ec) {
            co_return;
        }
        payload.resize(header[0] | header[1] << 8 | header[2] << 16 | std::size_t(header[3]) << 24);
        const auto [pec, pn] = co_await asio::async_read(socket, asio::buffer(payload),
                                                         asio::as_tuple(asio::use_awaitable));
        if (pec) {
            co_return;
        }
        const std::array<asio::const_buffer, 2> out = {asio::buffer(header), asio::buffer(payload)};
        co_await asio::async_write(socket, out, asio::use_awaitable);
    }
}

// Runs `loop` to its end on `io`, rethrowing what it threw.
void run(asio::io_context& io, asio::awaitable<void> loop) {
    std::exception_ptr failure;
    asio::co_spawn(io, std::move(loop), [&](std::exception_ptr e) { failure = e; });
    io.run();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

asio::awaitable<void> ws_loop(benchmark::State& state, tcp::endpoint server) {
    tcp::socket socket(co_await asio::this_coro::executor);
    co_await socket.async_connect(server, asio::use_awaitable);
    const auto local = socket.local_endpoint();
    transport::WebSocketStream client(transport::ByteStream::from_socket(std::move(socket)));
    co_await client.async_handshake("127.0.0.1", "/", asio::use_awaitable);
    transport::WsTransport transport(std::move(client), local, 0);
    const auto message = std::make_shared<const std::vector<std::uint8_t>>(
        std::size_t(state.range(0)), std::uint8_t(0x5a));
    for (auto _ : state) {
        if (!co_await transport.send_frame(message)) {
            throw std::runtime_error("send failed");
        }
        const auto echoed = co_await transport.next_frame();
        if (!echoed || !echoed.value() || echoed.value()->size() != message->size()) {
            throw std::runtime_error("no echo");
        }
        benchmark::DoNotOptimize(echoed.value()->data());
    }
}

asio::awaitable<void> raw_loop(benchmark::State& state, tcp::endpoint server) {
    tcp::socket socket(co_await asio::this_coro::executor);
    co_await socket.async_connect(server, asio::use_awaitable);
    const auto size = std::uint32_t(state.range(0));
    const std::array<std::uint8_t, 4> header = {std::uint8_t(size), std::uint8_t(size >> 8),
                                                std::uint8_t(size >> 16), std::uint8_t(size >> 24)};
    const std::vector<std::uint8_t> message(size, 0x5a);
    std::array<std::uint8_t, 4> echoed_header{};
    std::vector<std::uint8_t> echoed(size);
    for (auto _ : state) {
        const std::array<asio::const_buffer, 2> out = {asio::buffer(header), asio::buffer(message)};
        co_await asio::async_write(socket, out, asio::use_awaitable);
        const std::array<asio::mutable_buffer, 2> in = {asio::buffer(echoed_header),
                                                        asio::buffer(echoed)};
        co_await asio::async_read(socket, in, asio::use_awaitable);
        benchmark::DoNotOptimize(echoed.data());
    }
}

void BM_WsTransportEcho(benchmark::State& state) {
    EchoServer server(beast_echo);
    asio::io_context io;
    run(io, ws_loop(state, server.endpoint()));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(0));
}

void BM_RawTcpEcho(benchmark::State& state) {
    EchoServer server(raw_echo);
    asio::io_context io;
    run(io, raw_loop(state, server.endpoint()));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(0));
}

BENCHMARK(BM_WsTransportEcho)->Arg(100)->Arg(64 * 1024)->UseRealTime();
BENCHMARK(BM_RawTcpEcho)->Arg(100)->Arg(64 * 1024)->UseRealTime();

}  // namespace
