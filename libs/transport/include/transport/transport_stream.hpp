// `TransportStream`: a connection to a server over which whole frames travel, either a
// `TcpTransport` or a `WsTransport`, each owned exclusively. It sends one rendezvous message
// as one frame, reads the next frame within a time-out, and tells its local socket address.
#pragma once

#include <cstdint>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "transport/tcp.hpp"
#include "transport/websocket.hpp"

namespace transport {

class TransportStream {
  public:
    explicit TransportStream(TcpTransport tcp) : transport_(std::move(tcp)) {}
    explicit TransportStream(WsTransport ws) : transport_(std::move(ws)) {}

    bool is_tcp() const { return std::holds_alternative<TcpTransport>(transport_); }
    bool is_websocket() const { return std::holds_alternative<WsTransport>(transport_); }
    TcpTransport* tcp() { return std::get_if<TcpTransport>(&transport_); }
    WsTransport* websocket() { return std::get_if<WsTransport>(&transport_); }

    boost::asio::awaitable<platform::Status> send_message(
        const rendezvous_proto::RendezvousMessage& message) {
        return std::visit([&](auto& t) { return t.send_message(message); }, transport_);
    }
    boost::asio::awaitable<FrameResult> next_frame_timeout(std::uint64_t timeout_ms) {
        return std::visit([&](auto& t) { return t.next_frame_timeout(timeout_ms); }, transport_);
    }
    const boost::asio::ip::tcp::endpoint& local_addr() const {
        return std::visit(
            [](const auto& t) -> const auto& { return t.local_addr(); }, transport_);
    }

  private:
    std::variant<TcpTransport, WsTransport> transport_;
};

}  // namespace transport
