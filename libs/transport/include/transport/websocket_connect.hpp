// The WebSocket connect: opens a "ws://" or "wss://" URL and returns it as a `WsTransport`.
//
// A "wss://" host is connected with its cached TLS stack and certificate rule alone; an uncached
// one is tried over the in-process TLS client, then over the platform stack, and, while
// "allow-insecure-tls-fallback" is "Y", each stack again accepting invalid certificates once a
// certificate check has failed. Each try is one attempt under one timer of the full time-out that
// covers name resolution, TCP, TLS and the opening handshake; an expired timer closes the socket
// and ends the connect with "deadline has elapsed", without fallback or log. The first success
// records its stack and accept flag for the host; a failed chain logs exactly one error line.
//
// The opening request is GET of the URL's path and query with exactly Host, "Connection:
// Upgrade", "Upgrade: websocket", "Sec-WebSocket-Version: 13" and Sec-WebSocket-Key, in that
// order; nothing else (no origin, no extensions).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "platform/result.hpp"
#include "transport/name_lookup.hpp"
#include "transport/tls/attempt_ladder.hpp"
#include "transport/tls/tls.hpp"
#include "transport/tls/verifier.hpp"
#include "transport/websocket.hpp"

namespace transport {

// What the opening handshake needs of a URL.
struct WebSocketRequest {
    bool secure = false;      // "wss"
    std::string host;         // to resolve and for TLS: IPv6 without brackets
    std::uint16_t port = 0;   // the URL's, else 80 or 443
    std::string host_header;  // serialised host (IPv6 in brackets), ":port" when the URL keeps one
    std::string target;       // path and query, at least "/"
};

// The request for `url`, or "URL error: {}" ("Unsupported URL scheme", "No host name in the URL",
// "Invalid URL"). The scheme must be exactly "ws://" or "wss://", as the TLS caches read it.
platform::Result<WebSocketRequest> websocket_request(std::string_view url);

// The opening handshake over `ws` with the exact request; a status other than 101 is
// "HTTP error: {code} {reason}", other failures carry the client's texts.
boost::asio::awaitable<platform::Status> websocket_handshake(WebSocketStream& ws,
                                                             const WebSocketRequest& request);

// What the attempts of a connect look names up with and build the in-process TLS client's
// configuration with; tests replace them.
struct AttemptServices {
    NameResolver resolve = system_resolve;
    std::function<platform::Result<TlsConnector>(bool accept_invalid)> tls_config =
        make_tls_client_config;
};

// One attempt of a connect: its stack and certificate rule, and what every attempt shares.
struct WebSocketAttempt : TlsAttemptState {
    std::string_view url;  // borrowed from the connect
    std::uint64_t timeout_ms = 0;
    AttemptServices services;
};

using AttemptResult = platform::Result<WebSocketStream, AttemptFailure>;

// The WebSocket road's steps and log lines.
const TlsRoad& websocket_tls_road();

// The pieces of the chain that tests replace.
struct AttemptHooks {
    std::function<boost::asio::awaitable<AttemptResult>(const WebSocketAttempt&)> connect_once;
    TlsRemember remember;
};

// Runs attempts from `first` on until one succeeds or a failure is final.
boost::asio::awaitable<platform::Result<WebSocketStream>> run_websocket_attempts(
    WebSocketAttempt first, const AttemptHooks& hooks);

// The attempt chain from `attempt` with the real connect and cache.
boost::asio::awaitable<platform::Result<WebSocketStream>> websocket_connect_attempt(
    WebSocketAttempt attempt);

// One attempt alone: resolve, TCP, TLS by `tls_type`, opening handshake, under one timer.
boost::asio::awaitable<AttemptResult> websocket_connect_once(const WebSocketAttempt& attempt);

// The connect. `settings` hold the option that allows accepting invalid certificates.
boost::asio::awaitable<platform::Result<WsTransport>> connect_websocket(
    std::string url, std::uint64_t timeout_ms, Settings& settings, AttemptServices services = {});

}  // namespace transport
