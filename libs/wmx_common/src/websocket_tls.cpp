// The TLS layer of a "wss://" attempt (being built: every TLS attempt fails for now).
#include "websocket_tls.hpp"

namespace wmx_common::websocket_tls {

class Setup {};

platform::Result<std::shared_ptr<Setup>, AttemptFailure> prepare(const WebSocketAttempt&) {
    return std::make_shared<Setup>();
}

boost::asio::awaitable<platform::Result<ByteStream, AttemptFailure>> handshake(
    std::shared_ptr<Setup>, boost::asio::ip::tcp::socket, const std::string&) {
    co_return AttemptFailure{
        platform::Error::io(platform::IoKind::other, "TLS error: not built yet")};
}

}  // namespace wmx_common::websocket_tls
