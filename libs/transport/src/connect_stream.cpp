// The TCP connection to a target: directly, or through the proxy of the settings.
//
// The proxy road resolves the proxy, parses the target, opens one connection to the proxy from
// the chosen local address and runs the handshake of the proxy's kind under a time-out of its
// own. The local address of the connection that carries the tunnel is what the resulting
// transport records: this one, or for an HTTPS proxy a later one that a fallback opened from the
// same chosen local address. A proxy that is set but fails ends the connect: nothing falls back to
// the direct road.
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "transport/connect.hpp"

#include "platform/log.hpp"
#include "transport/https_proxy.hpp"
#include "transport/proxy.hpp"
#include "transport/socket_client.hpp"
#include "transport/socks5.hpp"
#include "wmx_common/framed_stream.hpp"

namespace transport {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using platform::Error;
using platform::Result;

// The tunnel through an HTTPS proxy, over the connection opened to it from `local` (the chosen
// local address, which any further connection to the proxy binds to as well). The tunnel's
// local address is that of the connection carrying it.
asio::awaitable<Result<ByteStream>> https_proxy_tunnel(tcp::socket connection, tcp::endpoint local,
                                                       tcp::endpoint proxy_address, Proxy proxy,
                                                       TargetAddress target, Settings& settings) {
    auto tunnel = co_await https_proxy_connect(std::move(connection), local, proxy_address,
                                               std::move(proxy), std::move(target), settings);
    if (!tunnel) {
        co_return tunnel.take_error();
    }
    co_return std::move(tunnel.value().stream);
}

// The general error of a handshake's result.
Result<ByteStream> general(ProxyResult<ByteStream> result) {
    if (!result) {
        return result.error().to_error();
    }
    return std::move(result).value();
}
Result<ByteStream> general(Result<ByteStream> result) {
    return result;
}

// Runs one handshake coroutine under a time-out that starts now; an expired handshake is
// cancelled and gives "deadline has elapsed".
template <class T>
asio::awaitable<Result<ByteStream>> handshake_within(asio::awaitable<T> handshake,
                                                     std::uint64_t timeout_ms) {
    auto done = co_await coroutine_with_timeout(std::move(handshake), timeout_ms);
    if (!done) {
        co_return deadline_elapsed();
    }
    co_return general(std::move(*done));
}

// The proxy of the settings record, with the record's credentials when both are non-empty.
Result<Proxy> proxy_from_record(const ProxyRecord& record, std::uint64_t timeout_ms) {
    auto proxy = Proxy::from_settings(record.proxy, timeout_ms);
    if (!proxy) {
        return proxy.error().to_error();
    }
    if (!record.username.empty() && !record.password.empty()) {
        proxy->set_credentials(record.username, record.password);
    }
    return std::move(proxy).value();
}

// The handshake of the proxy's kind over the connection opened to it.
asio::awaitable<Result<ByteStream>> open_tunnel(tcp::socket connection, tcp::endpoint local,
                                                tcp::endpoint proxy_address, Proxy proxy,
                                                TargetAddress target, Settings& settings) {
    const auto address_text = fmt::format("{}", fmt::streamed(proxy_address));
    switch (proxy.kind) {
        case Proxy::Kind::Http: {
            LOG_TRACE(kProxyLogTarget, "Connect to remote http proxy server: {}", address_text);
            const auto timeout_ms = proxy.timeout_ms;
            co_return co_await handshake_within(
                http_connect_handshake(ByteStream::from_socket(std::move(connection)),
                                       std::move(proxy), std::move(target)),
                timeout_ms);
        }
        case Proxy::Kind::Https:
            LOG_TRACE(kProxyLogTarget, "Connect to remote https proxy server: {}", address_text);
            co_return co_await https_proxy_tunnel(std::move(connection), local, proxy_address,
                                                  std::move(proxy), std::move(target), settings);
        case Proxy::Kind::Socks5:
            LOG_TRACE(kProxyLogTarget, "Connect to remote socket5 proxy server: {}", address_text);
            co_return co_await handshake_within(
                socks5_connect(ByteStream::from_socket(std::move(connection)), std::move(target),
                               proxy.credentials),
                proxy.timeout_ms);
    }
    co_return Error::io(platform::IoKind::other, "unknown proxy kind");
}

// The proxy road, steps after the settings record was read.
asio::awaitable<Result<TransportStream>> connect_through_proxy(std::string target,
                                                               std::optional<tcp::endpoint> local,
                                                               std::uint64_t timeout_ms,
                                                               const ProxyRecord& record,
                                                               Settings& settings) {
    auto proxy = proxy_from_record(record, timeout_ms);
    if (!proxy) {
        co_return proxy.take_error();
    }
    LOG_TRACE(kProxyLogTarget, "Connect to proxy server");
    const auto proxy_address = resolve_proxy_address(proxy.value());
    if (!proxy_address) {
        co_return proxy_address.error().to_error();
    }
    auto parsed = TargetAddress::parse(target);
    if (!parsed) {
        co_return parsed.error().to_error();
    }
    // Without a local address the system picks one of the proxy address's family.
    const tcp::endpoint from = local.value_or(tcp::endpoint(proxy_address->protocol(), 0));
    auto connection = co_await connect_socket_from(from, proxy_address.value(), proxy->timeout_ms);
    if (!connection) {
        co_return connection.take_error();
    }
    boost::system::error_code ec;
    const auto local_addr = connection->local_endpoint(ec);
    if (ec) {
        co_return wmx_common::error_from_asio(ec);
    }
    auto tunnel =
        co_await open_tunnel(std::move(connection).value(), from, proxy_address.value(),
                             std::move(proxy).value(), std::move(parsed).value(), settings);
    if (!tunnel) {
        co_return tunnel.take_error();
    }
    // An HTTPS proxy may have carried the tunnel over a later connection than this one.
    const auto carrier = tunnel->local_endpoint();
    co_return TransportStream(
        TcpTransport(std::move(tunnel).value(), carrier ? carrier.value() : local_addr));
}

}  // namespace

asio::awaitable<Result<TransportStream>> connect_stream(std::string target,
                                                        std::optional<tcp::endpoint> local,
                                                        std::uint64_t timeout_ms,
                                                        Settings& settings, NameResolver resolve) {
    const auto record = settings.proxy();
    if (record) {
        co_return co_await connect_through_proxy(std::move(target), local, timeout_ms, *record,
                                                 settings);
    }
    auto direct =
        co_await TcpTransport::connect(std::move(target), local, timeout_ms, std::move(resolve));
    if (!direct) {
        co_return direct.take_error();
    }
    co_return TransportStream(std::move(direct).value());
}

}  // namespace transport
