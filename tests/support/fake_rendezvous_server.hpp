// An in-process rendezvous server on loopback for the NAT-type test: listeners on 127.0.0.1 at a
// port P and at P - 1, each connection read for one frame and answered with a `NatProbeReply`
// carrying the source port it came from (shifted by `shift` on P - 1), then closed. What each
// connection brought is kept in `seen`.
//
// Everything runs on the io_context given, so a test drives client and server on one thread.
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <vector>

#include <boost/asio.hpp>

#include "transport/rendezvous_proto/messages.hpp"
#include "wmx_common/bytes_codec.hpp"

namespace test_support {

class FakeRendezvousServer {
  public:
    using tcp = boost::asio::ip::tcp;

    struct Seen {
        std::uint16_t listener_port;
        tcp::endpoint remote;
        std::vector<std::uint8_t> bytes;  // the whole frame, header included
    };

    explicit FakeRendezvousServer(boost::asio::io_context& ctx, std::int32_t shift = 0)
        : shift_(shift), a_(ctx), b_(ctx) {
        // Two neighbouring free ports, looked for below the system's ephemeral range first: a
        // client beside this test that opens and closes many connections can leave nearly every
        // ephemeral port in TIME_WAIT, where no listener may bind it. Then, as a last resort, a
        // port the system gives and the one below it.
        std::mt19937 random(std::random_device{}());
        const int ephemeral_start = ephemeral_port_start();
        for (int tries = 0; tries < 256 && port_ == 0 && ephemeral_start > 2048; ++tries) {
            std::uniform_int_distribution<int> pick(1026, ephemeral_start - 1);
            listen_pair(ctx, static_cast<std::uint16_t>(pick(random)));
        }
        for (int tries = 0; tries < 64 && port_ == 0; ++tries) {
            tcp::acceptor probe(ctx, tcp::endpoint(loopback(), 0));
            const std::uint16_t port = probe.local_endpoint().port();
            probe.close();
            if (port > 1025) {
                listen_pair(ctx, port);
            }
        }
        if (port_ == 0) {
            throw std::runtime_error("no two neighbouring loopback ports are free");
        }
        boost::asio::co_spawn(ctx, accept_loop(a_, 0), boost::asio::detached);
        boost::asio::co_spawn(ctx, accept_loop(b_, shift_), boost::asio::detached);
    }

    std::uint16_t port() const { return port_; }
    void close() {
        a_.close();
        b_.close();
    }

    std::vector<Seen> seen;
    // The payload answered to a connection whose reported port is the argument.
    std::function<transport::rendezvous_proto::Bytes(std::int32_t port)> reply = [](auto port) {
        transport::rendezvous_proto::RendezvousMessage message;
        message.set(transport::rendezvous_proto::NatProbeReply{port, {}, {}});
        return message.encode().value();
    };

  private:
    static boost::asio::ip::address_v4 loopback() {
        return boost::asio::ip::make_address_v4("127.0.0.1");
    }

    // The first port of the system's ephemeral range; 0 when it cannot be read.
    static int ephemeral_port_start() {
        std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
        int start = 0;
        return range >> start ? start : 0;
    }

    // Listens on `port` and `port - 1`; keeps both only when both could be bound.
    void listen_pair(boost::asio::io_context& ctx, std::uint16_t port) {
        tcp::acceptor a(ctx);
        tcp::acceptor b(ctx);
        if (listen_at(a, port) && listen_at(b, static_cast<std::uint16_t>(port - 1))) {
            a_ = std::move(a);
            b_ = std::move(b);
            port_ = port;
        }
    }

    static bool listen_at(tcp::acceptor& acceptor, std::uint16_t port) {
        boost::system::error_code ec;
        acceptor.open(tcp::v4(), ec);
        if (!ec) {
            acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
        }
        if (!ec) {
            acceptor.bind(tcp::endpoint(loopback(), port), ec);
        }
        if (!ec) {
            acceptor.listen(tcp::socket::max_listen_connections, ec);
        }
        return !ec;
    }

    boost::asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, std::int32_t shift) {
        for (;;) {
            auto [ec, socket] =
                co_await acceptor.async_accept(boost::asio::as_tuple(boost::asio::use_awaitable));
            if (ec) {
                co_return;
            }
            boost::asio::co_spawn(acceptor.get_executor(),
                                  serve(std::move(socket), acceptor.local_endpoint().port(), shift),
                                  boost::asio::detached);
        }
    }

    boost::asio::awaitable<void> serve(tcp::socket socket, std::uint16_t listener,
                                       std::int32_t shift) {
        using boost::asio::as_tuple;
        using boost::asio::use_awaitable;
        boost::system::error_code ec;
        const tcp::endpoint remote = socket.remote_endpoint(ec);
        // One frame with a one-byte header: the request is short.
        std::vector<std::uint8_t> frame(1);
        auto [read_ec, n] = co_await boost::asio::async_read(socket, boost::asio::buffer(frame),
                                                             as_tuple(use_awaitable));
        if (read_ec) {
            co_return;
        }
        frame.resize(1 + (frame[0] >> 2));
        auto [body_ec, m] = co_await boost::asio::async_read(
            socket, boost::asio::buffer(frame.data() + 1, frame.size() - 1),
            as_tuple(use_awaitable));
        if (body_ec) {
            co_return;
        }
        seen.push_back(Seen{listener, remote, frame});

        const auto body = reply(remote.port() + shift);
        const auto header = wmx_common::header_for_length(body.size()).value();
        std::vector<std::uint8_t> out(header.view().begin(), header.view().end());
        out.insert(out.end(), body.begin(), body.end());
        (void)co_await boost::asio::async_write(socket, boost::asio::buffer(out),
                                                as_tuple(use_awaitable));
        // Closed from this end first, so the TIME_WAIT stays here and the client's port is free
        // again at once (benchmarks make thousands of attempts).
        socket.close(ec);
    }

    std::int32_t shift_;
    tcp::acceptor a_;
    tcp::acceptor b_;
    std::uint16_t port_ = 0;
};

}  // namespace test_support
