// The opening handshake of the WebSocket connect: the URL turned into a request target and Host,
// Beast's request reordered into the exact fields the servers expect, and the answer's failures
// turned into the client's texts.
#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/stream_base.hpp>

#include "transport/url.hpp"
#include "transport/websocket_connect.hpp"

namespace transport {
namespace {

namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;

platform::Error url_error(std::string_view what) {
    return platform::Error::io(platform::IoKind::invalid_input, fmt::format("URL error: {}", what));
}

// Beast writes Host, Upgrade, "Connection: upgrade", the key and the version; servers see them
// in this order and spelling. The key is Beast's own, which it checks the answer against.
void order_request_fields(websocket::request_type& request) {
    const std::string host(request[http::field::host]);
    const std::string key(request[http::field::sec_websocket_key]);
    for (auto it = request.begin(); it != request.end();) {
        it = request.erase(it);
    }
    request.insert(http::field::host, host);
    request.insert(http::field::connection, "Upgrade");
    request.insert(http::field::upgrade, "websocket");
    request.insert(http::field::sec_websocket_version, "13");
    request.insert(http::field::sec_websocket_key, key);
}

std::string unbracketed(const std::string& host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        return host.substr(1, host.size() - 2);
    }
    return host;
}

}  // namespace

platform::Result<WebSocketRequest> websocket_request(std::string_view url) {
    // The caches choose the stack from these exact prefixes; the connection must agree.
    const bool secure = url.starts_with("wss://");
    if (!secure && !url.starts_with("ws://")) {
        return url_error("Unsupported URL scheme");
    }
    const auto parsed = parse_url(url);
    if (!parsed) {
        return url_error(parsed.error() == UrlError::empty_host ? "No host name in the URL"
                                                                : "Invalid URL");
    }
    if (!parsed->host || parsed->host->empty()) {
        return url_error("No host name in the URL");
    }
    WebSocketRequest request;
    request.secure = secure;
    request.host = unbracketed(*parsed->host);
    request.port = parsed->port.value_or(secure ? 443 : 80);
    request.host_header = *parsed->host;
    if (parsed->port) {
        request.host_header += fmt::format(":{}", *parsed->port);
    }
    request.target = parsed->path.empty() ? "/" : parsed->path;
    if (parsed->query) {
        request.target += "?" + *parsed->query;
    }
    return request;
}

boost::asio::awaitable<platform::Status> websocket_handshake(WebSocketStream& ws,
                                                             const WebSocketRequest& request) {
    ws.set_option(websocket::stream_base::decorator(&order_request_fields));
    websocket::response_type response;
    auto [ec] = co_await ws.async_handshake(response, request.host_header, request.target,
                                            boost::asio::as_tuple(boost::asio::use_awaitable));
    if (!ec) {
        co_return platform::Status();
    }
    if (ec == websocket::error::upgrade_declined) {
        std::string reason(response.reason());
        if (reason.empty()) {
            reason = std::string(http::obsolete_reason(response.result()));
        }
        co_return platform::Error::io(
            platform::IoKind::other,
            fmt::format("HTTP error: {} {}", response.result_int(), reason));
    }
    co_return platform::Error::io(platform::IoKind::other, websocket_error_text(ec));
}

}  // namespace transport
