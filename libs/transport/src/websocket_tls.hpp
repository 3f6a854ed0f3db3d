// The TLS layer of a "wss://" attempt: the set-up chosen by the attempt's stack and accept
// value (made before the attempt's timer starts), then the handshake over the connected socket.
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "transport/websocket_connect.hpp"

namespace transport::websocket_tls {

class Setup;

// The TLS set-up of `attempt`; a platform connector that cannot be made is a final failure.
platform::Result<std::shared_ptr<Setup>, AttemptFailure> prepare(const WebSocketAttempt& attempt);

// The TLS handshake over `socket` with `host` as server name; the stream over the TLS layer.
boost::asio::awaitable<platform::Result<ByteStream, AttemptFailure>> handshake(
    std::shared_ptr<Setup> setup, boost::asio::ip::tcp::socket socket, const std::string& host);

}  // namespace transport::websocket_tls
