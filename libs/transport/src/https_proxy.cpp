// The HTTPS proxy road: the attempt over the portable TLS client with its fallbacks, the try
// over the platform's stack, and the choice between them by the per-host TLS caches.
#include "transport/https_proxy.hpp"

#include <utility>

#include <fmt/format.h>

#include "platform/log.hpp"
#include "tls/tls_stack.hpp"
#include "transport/socket_client.hpp"
#include "transport/tls/attempt_ladder.hpp"
#include "transport/tls/tls.hpp"
#include "transport/tls/verifier.hpp"
#include "wmx_common/framed_stream.hpp"

namespace transport {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using Kind = ProxyError::Kind;

// Why the TLS and CONNECT steps of an attempt failed.
struct StepFailure {
    platform::Error error;
    bool certificate_rejected = false;
};
using StepResult = platform::Result<ByteStream, StepFailure>;

StepFailure proxy_failure(const ProxyError& error, bool certificate_rejected = false) {
    return StepFailure{error.to_error(), certificate_rejected};
}

asio::awaitable<StepResult> connect_inside(TlsResult<ByteStream> tls, ProxyError::Kind tls_kind,
                                           Proxy proxy, TargetAddress target) {
    if (!tls) {
        const auto& failure = tls.error();
        auto error = tls_kind == Kind::IoError
                         ? ProxyError::from_io(failure.error)
                         : ProxyError::with_text(Kind::NativeTlsError, failure.error.text);
        co_return proxy_failure(error, failure.certificate_rejected);
    }
    auto tunnel = co_await http_connect_handshake(std::move(tls).value(), std::move(proxy),
                                                  std::move(target));
    if (!tunnel) {
        co_return proxy_failure(tunnel.error());
    }
    co_return std::move(tunnel).value();
}

// TLS over the attempt's stack, then CONNECT. The in-process client takes the proxy's host as
// server name only when it is usable as one; its failures are I/O errors, the platform stack's
// are its own.
asio::awaitable<StepResult> tls_steps(ByteStream connection, Proxy proxy, TargetAddress target,
                                      TlsType type, bool accept_invalid) {
    const auto host = proxy_host_text(proxy);
    const bool portable = type != TlsType::NativeTls;
    if (portable && !usable_tls_server_name(host)) {
        co_return proxy_failure(
            ProxyError::with_text(Kind::AddressResolutionFailed, "invalid dns name"));
    }
    auto connector = tls_stack_connector(type, accept_invalid, make_tls_client_config);
    if (!connector) {
        co_return proxy_failure(
            portable ? ProxyError::from_io(connector.error())
                     : ProxyError::with_text(Kind::NativeTlsError, connector.error().text));
    }
    auto tls =
        co_await tls_client_handshake(std::move(connection), std::move(connector).value(), host);
    co_return co_await connect_inside(std::move(tls),
                                      portable ? Kind::IoError : Kind::NativeTlsError,
                                      std::move(proxy), std::move(target));
}

platform::Result<tcp::endpoint> local_of(const tcp::socket& socket) {
    boost::system::error_code ec;
    const auto local = socket.local_endpoint(ec);
    if (ec) {
        return wmx_common::error_from_asio(ec);
    }
    return local;
}

// One attempt: opens (or takes) the connection and runs the TLS and CONNECT steps over it within
// the proxy's time-out. A connection that cannot be opened, and the time-out, end the connect.
asio::awaitable<platform::Result<HttpsProxyTunnel, AttemptFailure>> attempt_over(
    std::optional<tcp::socket> connection, tcp::endpoint local, tcp::endpoint proxy_address,
    const Proxy& proxy, const TargetAddress& target, const TlsAttemptState& state) {
    if (!connection) {
        auto opened = co_await connect_socket_from(local, proxy_address, proxy.timeout_ms);
        if (!opened) {
            co_return AttemptFailure{opened.take_error(), true};
        }
        connection.emplace(std::move(opened).value());
    }
    auto carrier = local_of(*connection);
    if (!carrier) {
        co_return AttemptFailure{carrier.take_error(), true};
    }
    auto work = tls_steps(ByteStream::from_socket(std::move(*connection)), proxy, target,
                          state.tls_type, accepts_invalid(state.accept_invalid_cert));
    // Nullopt when the time-out came first: the steps are then cancelled and their connection
    // closed.
    auto done = co_await coroutine_with_timeout(std::move(work), proxy.timeout_ms);
    if (!done) {
        co_return AttemptFailure{deadline_elapsed(), true};
    }
    if (!*done) {
        auto failure = done->take_error();
        co_return AttemptFailure{std::move(failure.error), false, failure.certificate_rejected};
    }
    co_return HttpsProxyTunnel{std::move(*done).value(), carrier.value()};
}

// The HTTPS proxy road: the first attempt takes the connection that `connect_stream` opened and
// every later one opens its own; only the in-process client is tried again accepting invalid
// certificates; the platform stack is the last step and fails without a log line; only a failure
// over the in-process client of a cached proxy logs the error line.
constexpr TlsStep kHttpsProxySteps[] = {
    {TlsType::PortableTls, TlsWhen::certificate_refused_at_2, TlsFallback::accepting_invalid},
    {TlsType::PortableTls, TlsWhen::type_uncached, TlsFallback::platform},
    {TlsType::PortableTls, TlsWhen::always, TlsFallback::report_error},
    {std::nullopt, TlsWhen::always, TlsFallback::none},
};

std::string https_proxy_warning(const TlsAttemptState&, TlsFallback next, std::string_view,
                                const platform::Error&) {
    return next == TlsFallback::accepting_invalid
               ? "HTTPS proxy: falling back to the in-process TLS client accepting invalid "
                 "certificates"
               : "HTTPS proxy: falling back to the platform TLS stack";
}

std::string https_proxy_error_line(const TlsAttemptState&, std::string_view,
                                   const platform::Error& error) {
    return fmt::format("HTTPS proxy connection over the in-process TLS client failed: {}",
                       error.text);
}

constexpr TlsRoad kHttpsProxyRoad{kProxyLogTarget, kHttpsProxySteps, https_proxy_warning,
                                  https_proxy_error_line};

// The attempts through the proxy from `first` on, along the road above; `connection`, when
// there is one, is the connection that `connect_stream` opened.
asio::awaitable<HttpsProxyResult> climb(std::optional<tcp::socket> connection, tcp::endpoint local,
                                        tcp::endpoint proxy_address, Proxy proxy,
                                        TargetAddress target, std::string url,
                                        TlsAttemptState first) {
    std::optional<HttpsProxyTunnel> tunnel;
    const TlsAttemptRun run =
        [&](const TlsAttemptState& state) -> asio::awaitable<std::optional<AttemptFailure>> {
        // The first attempt takes the handed-over connection; every later one opens its own.
        auto made = co_await attempt_over(std::exchange(connection, std::nullopt), local,
                                          proxy_address, proxy, target, state);
        if (!made) {
            co_return made.take_error();
        }
        tunnel.emplace(std::move(made).value());
        co_return std::nullopt;
    };
    auto failed = co_await climb_tls_road(kHttpsProxyRoad, url, first, run, remember_tls_choice);
    if (failed) {
        co_return std::move(*failed);
    }
    co_return std::move(*tunnel);
}

bool dns_label_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

}  // namespace

const TlsRoad& https_proxy_tls_road() {
    return kHttpsProxyRoad;
}

HttpsProxyFallback https_proxy_fallback(std::uint8_t accept_invalid_cert, bool type_cached,
                                        bool certificate_rejected, bool final) {
    const TlsAttemptState failed{TlsType::PortableTls, accept_invalid_cert, accept_invalid_cert,
                                 type_cached};
    return next_tls_step(kHttpsProxySteps, failed,
                         AttemptFailure{platform::Error{}, final, certificate_rejected});
}

bool usable_tls_server_name(std::string_view host) {
    boost::system::error_code ec;
    asio::ip::make_address(std::string(host), ec);
    if (!ec) {
        return true;
    }
    if (host.ends_with('.')) {
        host.remove_suffix(1);
    }
    if (host.empty() || host.size() > 253) {
        return false;
    }
    for (;;) {
        const auto dot = host.find('.');
        const auto label = host.substr(0, dot);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
            return false;
        }
        for (const char c : label) {
            if (!dns_label_char(c)) {
                return false;
            }
        }
        if (dot == host.npos) {
            return true;
        }
        host.remove_prefix(dot + 1);
    }
}

asio::awaitable<HttpsProxyResult> https_proxy_connect(tcp::socket connection, tcp::endpoint local,
                                                      tcp::endpoint proxy_address, Proxy proxy,
                                                      TargetAddress target, Settings& settings) {
    auto url = "https://" + proxy_address_text(proxy);
    const auto type = cached_tls_type(url);
    const auto accept = cached_accept_invalid(url, settings);
    if (type == TlsType::Plain) {
        co_return platform::Error::io(platform::IoKind::other,
                                      "Unreachable, TlsType::Plain in HTTPS proxy");
    }
    // The portable client first, with its fallbacks; a cached platform stack alone, in one try
    // over a connection of its own while the one already opened stays idle until it has ended.
    const TlsAttemptState first{type.value_or(TlsType::PortableTls), accept, accept,
                                type.has_value()};
    std::optional<tcp::socket> handed_over;
    if (type != TlsType::NativeTls) {
        handed_over.emplace(std::move(connection));
    }
    auto result = co_await climb(std::move(handed_over), local, proxy_address, std::move(proxy),
                                 std::move(target), std::move(url), first);
    if (type == TlsType::NativeTls) {
        boost::system::error_code ignored;
        connection.close(ignored);
    }
    co_return result;
}

}  // namespace transport
