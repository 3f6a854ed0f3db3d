// A capture server for handshake tests: an Asio acceptor on 127.0.0.1 port 0 that takes one
// connection and plays a script against it. Each step reads exactly `expect` bytes (or, with
// `until`, up to and including that text), then writes `reply`; after the last step the peer
// either closes or keeps reading until the client closes. Everything it read is in `received`.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "transport/socket_client.hpp"
#include "transport/stream.hpp"

namespace capture {

namespace asio = boost::asio;
using asio::ip::tcp;

struct Step {
    std::size_t expect = 0;
    std::string until;  // read up to and including this text instead of `expect` bytes
    std::string reply;
};

class Peer {
  public:
    explicit Peer(asio::io_context& io)
        : acceptor_(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {}

    tcp::endpoint endpoint() const { return acceptor_.local_endpoint(); }

    void start(std::vector<Step> steps, bool close_at_end) {
        asio::co_spawn(acceptor_.get_executor(), serve(std::move(steps), close_at_end),
                       asio::detached);
    }

    std::string received;
    // The client's address as the peer saw it, once it has connected.
    tcp::endpoint remote;

  private:
    asio::awaitable<void> serve(std::vector<Step> steps, bool close_at_end) {
        auto socket = co_await acceptor_.async_accept(asio::use_awaitable);
        boost::system::error_code ignored;
        remote = socket.remote_endpoint(ignored);
        std::string pending;
        for (const auto& step : steps) {
            boost::system::error_code ec;
            std::size_t count = 0;
            if (!step.until.empty()) {
                std::tie(ec, count) = co_await asio::async_read_until(
                    socket, asio::dynamic_buffer(pending), step.until,
                    asio::as_tuple(asio::use_awaitable));
            } else if (pending.size() < step.expect) {
                const auto have = pending.size();
                pending.resize(step.expect);
                std::tie(ec, count) = co_await asio::async_read(
                    socket, asio::buffer(pending.data() + have, step.expect - have),
                    asio::as_tuple(asio::use_awaitable));
                pending.resize(have + count);
                count = pending.size();
            } else {
                count = step.expect;
            }
            received += pending.substr(0, count);
            pending.erase(0, count);
            if (ec) {
                co_return;
            }
            co_await asio::async_write(socket, asio::buffer(step.reply),
                                       asio::as_tuple(asio::use_awaitable));
        }
        received += pending;
        if (close_at_end) {
            co_return;
        }
        char buffer[4096];
        for (;;) {
            const auto [ec, count] = co_await socket.async_read_some(
                asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
            received.append(buffer, count);
            if (ec) {
                co_return;
            }
        }
    }

    tcp::acceptor acceptor_;
};

// A TCP stream connected to `remote` from an ephemeral port.
inline asio::awaitable<transport::ByteStream> connect_to(tcp::endpoint remote) {
    auto socket = co_await transport::connect_socket_from(
        tcp::endpoint(asio::ip::make_address("0.0.0.0"), 0), remote, 5000);
    if (!socket) {
        throw std::runtime_error(socket.error().text);
    }
    co_return transport::ByteStream::from_socket(std::move(socket).value());
}

// Runs `client` to its end on `io`, together with whatever else was started there.
template <class T>
T run(asio::io_context& io, asio::awaitable<T> client) {
    std::optional<T> result;
    std::exception_ptr failure;
    asio::co_spawn(io, std::move(client), [&](std::exception_ptr e, T value) {
        failure = e;
        result.emplace(std::move(value));
    });
    io.run();
    if (failure) {
        std::rethrow_exception(failure);
    }
    return std::move(*result);
}

// Reads exactly `count` bytes from the stream (the tunnel's first bytes).
inline asio::awaitable<std::string> read_exactly(transport::ByteStream& stream, std::size_t count) {
    std::string out(count, '\0');
    const auto [ec, got] =
        co_await asio::async_read(stream, asio::buffer(out), asio::as_tuple(asio::use_awaitable));
    out.resize(got);
    co_return out;
}

}  // namespace capture
