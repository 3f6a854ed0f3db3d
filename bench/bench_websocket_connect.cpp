// The WebSocket connect on loopback against an in-process Beast server, beside a raw TCP connect
// that writes a request and reads an answer of the same sizes from an in-process server that
// answers without any WebSocket work. The server side runs on a thread of its own.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "common/transport_settings.hpp"
#include "support/fake_system.hpp"
#include "support/fault_fs.hpp"
#include "support/temp_dir.hpp"
#include "transport/websocket_connect.hpp"
#include "wmx_common/config/config_store.hpp"

namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;

using Accepted = asio::awaitable<void> (*)(tcp::socket socket, std::size_t answer_size);

// Accepts connections and hands each to `serve`, on a thread of its own.
class Server {
  public:
    // The acceptor is bound to a kernel-chosen port and listening before the body runs, so
    // `port()` is valid and clients can queue as soon as construction ends. The accept loop is
    // spawned before the thread starts, which gives `run` work and keeps it from returning at
    // once.
    Server(Accepted serve, std::size_t answer_size)
        : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        asio::co_spawn(io_, accept_loop(serve, answer_size), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    ~Server() {
        // Stopping makes `run` return even with an accept or sessions pending. The join must
        // follow before the acceptor and context are destroyed.
        io_.stop();
        thread_.join();
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

  private:
    asio::awaitable<void> accept_loop(Accepted serve, std::size_t answer_size) {
        for (;;) {
            auto [ec, socket] =
                co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
            if (ec) {
                co_return;
            }
            // Each connection gets its own coroutine, so a session still waiting for its client to
            // leave does not hold up the next accept. All of them share the one thread.
            asio::co_spawn(io_, serve(std::move(socket), answer_size), asio::detached);
        }
    }

    // Declared before the acceptor, which is constructed from it and destroyed ahead of it.
    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::thread thread_;
};

// The size goes unused and is there to match the `Accepted` signature.
asio::awaitable<void> serve_websocket(tcp::socket socket, std::size_t) {
    websocket::stream<tcp::socket> ws(std::move(socket));
    auto [ec] = co_await ws.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) {
        co_return;
    }
    boost::beast::flat_buffer buffer;
    // Holds the connection open until the client sends a message or goes away. Without this read
    // the coroutine would end right after the handshake and close the socket.
    co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
}

// The same exchange with no WebSocket work: read to the blank line, answer `answer_size` bytes.
asio::awaitable<void> serve_raw(tcp::socket socket, std::size_t answer_size) {
    std::string request;
    auto [ec, count] = co_await asio::async_read_until(
        socket, asio::dynamic_buffer(request), "\r\n\r\n", asio::as_tuple(asio::use_awaitable));
    if (ec) {
        co_return;
    }
    // `answer_size` must be at least 4, as the subtraction is unsigned. For 154 this gives 150
    // filler bytes plus the 4 of the blank line.
    std::string answer(answer_size - 4, 'a');
    answer += "\r\n\r\n";
    co_await asio::async_write(socket, asio::buffer(answer), asio::as_tuple(asio::use_awaitable));
    char byte;
    // Waits for the client to close or send a byte, so the server is not the first to drop the
    // connection.
    co_await socket.async_read_some(asio::buffer(&byte, 1), asio::as_tuple(asio::use_awaitable));
}

// Sizes of the connect's request to "/ws/id" and of the in-process server's 101 answer.
constexpr std::size_t kRequestSize = 159;
// Both sizes include the closing blank line, which is why the fillers are built 4 bytes shorter.
constexpr std::size_t kAnswerSize = 154;

template <class T>
T run(asio::io_context& io, asio::awaitable<T> task) {
    // Empty until the completion handler runs. A task that throws still fills it, with a
    // value-initialised T, so a bool task reads as false and the exception is dropped.
    std::optional<T> result;
    asio::co_spawn(io, std::move(task),
                   [&](std::exception_ptr, T value) { result.emplace(std::move(value)); });
    // A context whose `run` ended for lack of work stays stopped. Without the restart, the second
    // call on the same `io` would return at once and leave `result` empty when it is dereferenced.
    io.restart();
    io.run();
    return std::move(*result);
}

void BM_RawConnectRequestAnswer(benchmark::State& state) {
    Server server(&serve_raw, kAnswerSize);
    asio::io_context io;
    const tcp::endpoint remote(asio::ip::make_address("127.0.0.1"), server.port());
    const std::string request(kRequestSize - 4, 'r');
    for (auto _ : state) {
        // The coroutine reaches its captures through the closure, a temporary that lives until
        // this full expression ends. That is long enough only because `run` finishes the coroutine
        // before returning.
        const bool ok = run(io, [&]() -> asio::awaitable<bool> {
            tcp::socket socket(io);
            auto [ec] = co_await socket.async_connect(remote, asio::as_tuple(asio::use_awaitable));
            if (ec) {
                co_return false;
            }
            // The joined string is a temporary, kept alive in the coroutine frame until the
            // awaited write completes.
            co_await asio::async_write(socket, asio::buffer(request + "\r\n\r\n"),
                                       asio::as_tuple(asio::use_awaitable));
            std::string answer;
            auto [read_ec, count] =
                co_await asio::async_read_until(socket, asio::dynamic_buffer(answer), "\r\n\r\n",
                                                asio::as_tuple(asio::use_awaitable));
            // `count` runs up to and including the delimiter, so a whole answer gives exactly 154.
            co_return !read_ec && count == kAnswerSize;
        }());
        if (!ok) {
            state.SkipWithError("raw exchange failed");
            break;
        }
    }
}

void BM_ConnectWebSocket(benchmark::State& state) {
    Server server(&serve_websocket, 0);
    test_support::TempDir temp;
    test_support::FakeSystem system;
    // Set before the store is constructed from `system`, so that the home folder lies inside the
    // temporary one.
    system.home = temp.path() / "home";
    test_support::FaultFs fs;
    wmx_common::config::ConfigStore store(system, fs);
    tarnwick::common::StoreTransportSettings settings(store);
    asio::io_context io;
    const auto url = "ws://127.0.0.1:" + std::to_string(server.port()) + "/ws/id";
    for (auto _ : state) {
        const bool ok = run(io, [&]() -> asio::awaitable<bool> {
            auto transport = co_await transport::connect_websocket(url, 5000, settings);
            // The transport is destroyed as the coroutine ends, so tearing the connection down
            // falls within the iteration, as closing the socket does in the raw benchmark.
            co_return transport.ok();
        }());
        if (!ok) {
            state.SkipWithError("connect failed");
            break;
        }
    }
}

// Wall-clock time is used because the server works on another thread, and CPU time of the
// benchmark's own thread would leave out the waiting for it.
BENCHMARK(BM_RawConnectRequestAnswer)->UseRealTime();
BENCHMARK(BM_ConnectWebSocket)->UseRealTime();

}  // namespace
