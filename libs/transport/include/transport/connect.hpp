// The connects by target text: a rendezvous target over WebSocket or TCP, and a TCP connect
// directly or through the proxy of the settings.
//
// Each connect reads the settings it needs when it starts (the proxy, and for a rendezvous
// target the options of the WebSocket mapping and the current rendezvous server).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "platform/result.hpp"
#include "transport/name_lookup.hpp"
#include "transport/settings.hpp"
#include "transport/transport_stream.hpp"

namespace transport {

// Connects to a rendezvous target: over WebSocket when its mapped endpoint is a "ws://" or
// "wss://" URL, else with `connect_stream` on the target text as given. `resolve` looks up the
// target's host on either road.
boost::asio::awaitable<platform::Result<TransportStream>> connect_to_target(
    std::string target, std::uint64_t timeout_ms, Settings& settings,
    NameResolver resolve = system_resolve);

// Connects to `target` over TCP, through the proxy of the settings when one is set (never
// falling back to the direct road), else directly. `local` binds every socket of the connect;
// `resolve` looks up the target's host on the direct road.
boost::asio::awaitable<platform::Result<TransportStream>> connect_stream(
    std::string target, std::optional<boost::asio::ip::tcp::endpoint> local,
    std::uint64_t timeout_ms, Settings& settings, NameResolver resolve = system_resolve);

}  // namespace transport
