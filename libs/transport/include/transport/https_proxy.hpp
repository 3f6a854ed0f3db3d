// The tunnel through an HTTPS proxy: a TLS connection to the proxy over one of the two TLS
// stacks, and the HTTP CONNECT exchange inside it.
//
// The stack comes from the per-host TLS caches under the URL "https://{proxy address}". An
// uncached proxy is tried over the portable client first (verifying; then, while the option
// "allow-insecure-tls-fallback" is "Y" and the proxy's certificate was what failed, accepting
// invalid certificates), then over the platform's stack; the first success is remembered. A
// cached proxy gets its cached stack alone. Every attempt after the first opens a connection of
// its own from the same local address. A connection that cannot be opened, and a time-out
// during TLS or CONNECT, end the connect at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "platform/result.hpp"
#include "transport/proxy.hpp"
#include "transport/settings.hpp"
#include "transport/stream.hpp"
#include "transport/tls/attempt_ladder.hpp"

namespace transport {

// The tunnel and the local address of the connection that carries it.
struct HttpsProxyTunnel {
    ByteStream stream;
    boost::asio::ip::tcp::endpoint local;
};

using HttpsProxyResult = platform::Result<HttpsProxyTunnel>;

// The whole HTTPS proxy road: `connection` is the connection already opened from `local` to
// `proxy_address`; it carries the first portable attempt, or is closed unused when the proxy is
// cached for the platform's stack.
boost::asio::awaitable<HttpsProxyResult> https_proxy_connect(
    boost::asio::ip::tcp::socket connection, boost::asio::ip::tcp::endpoint local,
    boost::asio::ip::tcp::endpoint proxy_address, Proxy proxy, TargetAddress target,
    Settings& settings);

// The HTTPS proxy road's steps and log lines.
const TlsRoad& https_proxy_tls_road();

// What follows a failed attempt over the portable client.
using HttpsProxyFallback = TlsFallback;

// What follows a failed attempt over the portable client by the HTTPS proxy road's table.
// `final`: the attempt could not open its connection or ran out of time. Only a refused
// certificate leads to accepting invalid ones, and only while the attempt's value is 2.
HttpsProxyFallback https_proxy_fallback(std::uint8_t accept_invalid_cert, bool type_cached,
                                        bool certificate_rejected, bool final);

// Whether a proxy host can be a TLS server name: an IP literal, or a DNS name of labels of 1-63
// letters, digits, '-' or '_' (no '-' at either end), at most 253 bytes, one final '.' allowed.
bool usable_tls_server_name(std::string_view host);

}  // namespace transport
