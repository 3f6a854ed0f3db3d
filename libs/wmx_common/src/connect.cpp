// Connecting to a target: over WebSocket when the endpoint mapping gives a WebSocket URL, else
// over TCP with `connect_stream` on the target text as the caller gave it.
#include <string_view>
#include <utility>

#include "wmx_common/endpoint.hpp"
#include "wmx_common/socket_client.hpp"

namespace wmx_common {
namespace {

namespace asio = boost::asio;
using platform::Error;
using platform::Result;

// The WebSocket road, for a mapped "ws://" or "wss://" URL.
asio::awaitable<Result<TransportStream>> connect_websocket_url(std::string /*url*/,
                                                               std::uint64_t /*timeout_ms*/) {
    co_return Error::io(platform::IoKind::other, "WebSocket connect is not supported yet");
}

// Compared byte for byte: "WS://" is no WebSocket URL here.
bool is_websocket_url(std::string_view text) {
    return text.starts_with("ws://") || text.starts_with("wss://");
}

}  // namespace

asio::awaitable<Result<TransportStream>> connect_to_target(std::string target,
                                                           std::uint64_t timeout_ms,
                                                           config::ConfigStore& store) {
    auto mapped = map_websocket_endpoint(store, target);
    if (is_websocket_url(mapped)) {
        co_return co_await connect_websocket_url(std::move(mapped), timeout_ms);
    }
    co_return co_await connect_stream(std::move(target), std::nullopt, timeout_ms, store);
}

}  // namespace wmx_common
