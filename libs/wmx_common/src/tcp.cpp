// Framed TCP transport (being built: every operation fails for now).
#include "wmx_common/tcp.hpp"

namespace wmx_common {
namespace {

platform::Error not_built() {
    return platform::Error::io(platform::IoKind::other, "TCP transport is not built yet");
}

}  // namespace

struct TcpTransport::State {
    ByteStream stream;
    Endpoint local_addr;
};

TcpTransport::TcpTransport(ByteStream stream, Endpoint local_addr)
    : state_(std::make_unique<State>(State{std::move(stream), local_addr})) {}
TcpTransport::TcpTransport(TcpTransport&&) noexcept = default;
TcpTransport& TcpTransport::operator=(TcpTransport&&) noexcept = default;
TcpTransport::~TcpTransport() = default;

boost::asio::awaitable<platform::Result<TcpTransport>> TcpTransport::connect(
    std::string, std::optional<Endpoint>, std::uint64_t) {
    co_return not_built();
}

boost::asio::awaitable<platform::Result<TcpTransport>> TcpTransport::connect_addresses(
    std::vector<Endpoint>, std::string, std::optional<Endpoint>, std::uint64_t) {
    co_return not_built();
}

boost::asio::awaitable<platform::Status> TcpTransport::send_message(
    const rendezvous_proto::RendezvousMessage&) {
    co_return not_built();
}
boost::asio::awaitable<platform::Status> TcpTransport::send_bytes(std::vector<std::uint8_t>) {
    co_return not_built();
}
boost::asio::awaitable<platform::Status> TcpTransport::send_frame(SharedBytes) {
    co_return not_built();
}
boost::asio::awaitable<FrameResult> TcpTransport::next_frame() {
    co_return not_built();
}
boost::asio::awaitable<FrameResult> TcpTransport::next_frame_timeout(std::uint64_t) {
    co_return not_built();
}
const TcpTransport::Endpoint& TcpTransport::local_addr() const {
    return state_->local_addr;
}
void TcpTransport::set_cipher(FrameCipher) {}
const FrameCipher* TcpTransport::cipher() const {
    return nullptr;
}
void TcpTransport::set_send_timeout(std::uint64_t) {}

}  // namespace wmx_common
