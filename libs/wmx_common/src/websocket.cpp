// WebSocket transport (being built: every operation fails for now).
#include "wmx_common/websocket.hpp"

namespace wmx_common {
namespace {

platform::Error not_built() {
    return platform::Error::io(platform::IoKind::other, "WebSocket transport is not built yet");
}

}  // namespace

std::string websocket_error_text(const boost::system::error_code& ec) {
    return ec.message();
}

struct WsTransport::State {
    WebSocketStream stream;
    Endpoint local_addr;
};

WsTransport::WsTransport(WebSocketStream stream, Endpoint local_addr, std::uint64_t)
    : state_(std::make_shared<State>(State{std::move(stream), local_addr})) {}
WsTransport::WsTransport(WsTransport&&) noexcept = default;
WsTransport& WsTransport::operator=(WsTransport&&) noexcept = default;
WsTransport::~WsTransport() = default;

boost::asio::awaitable<platform::Status> WsTransport::send_message(
    const rendezvous_proto::RendezvousMessage&) {
    co_return not_built();
}
boost::asio::awaitable<platform::Status> WsTransport::send_bytes(std::vector<std::uint8_t>) {
    co_return not_built();
}
boost::asio::awaitable<platform::Status> WsTransport::send_frame(SharedBytes) {
    co_return not_built();
}
boost::asio::awaitable<FrameResult> WsTransport::next_frame() {
    co_return not_built();
}
boost::asio::awaitable<FrameResult> WsTransport::next_frame_timeout(std::uint64_t) {
    co_return not_built();
}
const WsTransport::Endpoint& WsTransport::local_addr() const {
    return state_->local_addr;
}
void WsTransport::set_cipher(FrameCipher) {}

}  // namespace wmx_common
