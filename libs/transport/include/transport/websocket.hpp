// `WsTransport`: whole frames over a WebSocket connection whose opening handshake is done, each
// frame the payload of one binary message, optionally sealed by a `FrameCipher`. Text messages
// are taken as frames too and never opened. Beast answers pings and the peer's close.
//
// `websocket_error_text` maps Beast's and Asio's errors onto the client's texts ("IO error: {}",
// "TLS error: {}", "WebSocket protocol error: {}", ...); the WebSocket connect uses it too.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/system/error_code.hpp>

#include "platform/result.hpp"
#include "transport/frame_cipher.hpp"
#include "transport/rendezvous_proto/messages.hpp"
#include "transport/stream.hpp"
#include "transport/tcp.hpp"
#include "wmx_common/bytes_codec.hpp"

namespace transport {

// The target of the WebSocket stream's and connect's log lines.
inline constexpr std::string_view kWebSocketLogTarget = "wmx_common::websocket";

using WebSocketStream = boost::beast::websocket::stream<ByteStream>;

// The client's text for a failure of Beast's WebSocket stream or of the stream under it.
std::string websocket_error_text(const boost::system::error_code& ec);

class WsTransport {
  public:
    using Endpoint = boost::asio::ip::tcp::endpoint;

    // Over a stream whose opening handshake is complete; binary mode is set here.
    WsTransport(WebSocketStream stream, Endpoint local_addr, std::uint64_t send_timeout_ms);
    WsTransport(WsTransport&&) noexcept;
    WsTransport& operator=(WsTransport&&) noexcept;
    ~WsTransport();

    boost::asio::awaitable<platform::Status> send_message(
        const rendezvous_proto::RendezvousMessage& message);
    boost::asio::awaitable<platform::Status> send_bytes(std::vector<std::uint8_t> frame);
    boost::asio::awaitable<platform::Status> send_frame(wmx_common::SharedBytes frame);

    boost::asio::awaitable<FrameResult> next_frame();
    boost::asio::awaitable<FrameResult> next_frame_timeout(std::uint64_t timeout_ms);

    const Endpoint& local_addr() const;

    // For tests: no service code installs a cipher.
    void set_cipher(FrameCipher cipher);

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace transport
