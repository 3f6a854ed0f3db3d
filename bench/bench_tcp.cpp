// The framed TCP transport's echo throughput beside a raw TCP echo of the same bytes, measured in
// the same run against the same echo server.
//
// The server is a blocking loop on a thread of its own that writes back whatever it reads, on a
// loopback connection. Each iteration is one round trip of one frame: the transport sends it with
// `send_bytes` (a fresh copy of the payload, as a caller hands over its frame) and reads the echo
// with `next_frame`; the baseline writes the same framed bytes on a plain Asio socket and reads
// the same number back. Figures are in wall-clock time, as the server works on its own thread.
// Both clients run as one coroutine on a single-threaded runtime, so they
// pay the same scheduling costs and differ only in the transport.
//
//   TcpTransportEcho/1024, /65536: through `TcpTransport`.
//   RawTcpEcho/1024, /65536:       the baseline.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "transport/tcp.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using Bytes = std::vector<std::uint8_t>;

// Echoes one connection on loopback until the client closes it.
class EchoServer {
  public:
    EchoServer() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        thread_ = std::thread([this] { serve(); });
    }
    ~EchoServer() { thread_.join(); }

    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

  private:
    void serve() {
        tcp::socket socket = acceptor_.accept();
        socket.set_option(tcp::no_delay(true));
        std::vector<char> buffer(256 * 1024);
        boost::system::error_code ec;
        for (;;) {
            const auto count = socket.read_some(asio::buffer(buffer), ec);
            if (ec) {
                return;
            }
            asio::write(socket, asio::buffer(buffer.data(), count), ec);
            if (ec) {
                return;
            }
        }
    }

    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::thread thread_;
};

Bytes payload_of(std::size_t size) {
    Bytes payload(size);
    for (std::size_t i = 0; i < size; ++i) {
        payload[i] = static_cast<std::uint8_t>(i * 31);
    }
    return payload;
}

// Runs `body` as a coroutine on `io` to its end, rethrowing what it threw.
void run(asio::io_context& io, asio::awaitable<void> body) {
    std::exception_ptr failure;
    asio::co_spawn(io, std::move(body), [&](std::exception_ptr e) { failure = e; });
    io.run();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

asio::awaitable<void> transport_echo(benchmark::State& state, std::uint16_t port,
                                     const Bytes& payload) {
    auto connected = co_await transport::TcpTransport::connect("127.0.0.1:" + std::to_string(port),
                                                               std::nullopt, 5000);
    if (!connected) {
        throw std::runtime_error(connected.error().text);
    }
    auto& transport = connected.value();
    for (auto _ : state) {
        if (auto sent = co_await transport.send_bytes(payload); !sent) {
            throw std::runtime_error(sent.error().text);
        }
        auto echoed = co_await transport.next_frame();
        if (!echoed || !echoed.value() || echoed.value()->size() != payload.size()) {
            throw std::runtime_error("the echo did not come back whole");
        }
        benchmark::DoNotOptimize(echoed.value()->data());
    }
}

asio::awaitable<void> raw_echo(benchmark::State& state, std::uint16_t port, const Bytes& payload) {
    tcp::socket socket(co_await asio::this_coro::executor);
    co_await socket.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port),
                                  asio::use_awaitable);
    socket.set_option(tcp::no_delay(true));
    // The same bytes the transport puts on the wire: header, then payload.
    const auto header = wmx_common::header_for_length(payload.size()).value();
    Bytes wire(header.view().begin(), header.view().end());
    wire.insert(wire.end(), payload.begin(), payload.end());
    Bytes back(wire.size());
    for (auto _ : state) {
        co_await asio::async_write(socket, asio::buffer(wire), asio::use_awaitable);
        co_await asio::async_read(socket, asio::buffer(back), asio::use_awaitable);
        benchmark::DoNotOptimize(back.data());
    }
}

void BM_TcpTransportEcho(benchmark::State& state) {
    const auto payload = payload_of(static_cast<std::size_t>(state.range(0)));
    EchoServer server;
    asio::io_context io;
    run(io, transport_echo(state, server.port(), payload));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_RawTcpEcho(benchmark::State& state) {
    const auto payload = payload_of(static_cast<std::size_t>(state.range(0)));
    EchoServer server;
    asio::io_context io;
    run(io, raw_echo(state, server.port(), payload));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_TcpTransportEcho)->Arg(1024)->Arg(64 * 1024)->UseRealTime();
BENCHMARK(BM_RawTcpEcho)->Arg(1024)->Arg(64 * 1024)->UseRealTime();

}  // namespace
