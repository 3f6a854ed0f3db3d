// Connecting to a target: over WebSocket when the endpoint mapping gives a WebSocket URL, else
// over TCP with `connect_stream` on the target text as the caller gave it.
#include <string_view>
#include <utility>

#include "transport/connect.hpp"

#include "transport/endpoint.hpp"
#include "transport/websocket_connect.hpp"

namespace transport {
namespace {

namespace asio = boost::asio;
using platform::Result;

// The WebSocket road, for a mapped "ws://" or "wss://" URL.
asio::awaitable<Result<TransportStream>> connect_websocket_url(std::string url,
                                                               std::uint64_t timeout_ms,
                                                               Settings& settings,
                                                               NameResolver resolve) {
    AttemptServices services;
    services.resolve = std::move(resolve);
    auto transport =
        co_await connect_websocket(std::move(url), timeout_ms, settings, std::move(services));
    if (!transport) {
        co_return transport.take_error();
    }
    co_return TransportStream(std::move(transport).value());
}

// Compared byte for byte: "WS://" is no WebSocket URL here.
bool is_websocket_url(std::string_view text) {
    return text.starts_with("ws://") || text.starts_with("wss://");
}

}  // namespace

asio::awaitable<Result<TransportStream>> connect_to_target(std::string target,
                                                           std::uint64_t timeout_ms,
                                                           Settings& settings,
                                                           NameResolver resolve) {
    auto mapped = map_websocket_endpoint(settings, target);
    if (is_websocket_url(mapped)) {
        co_return co_await connect_websocket_url(std::move(mapped), timeout_ms, settings,
                                                 std::move(resolve));
    }
    co_return co_await connect_stream(std::move(target), std::nullopt, timeout_ms, settings,
                                      std::move(resolve));
}

}  // namespace transport
