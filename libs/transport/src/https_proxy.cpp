// The HTTPS proxy road: the attempt over the portable TLS client with its fallbacks, the try
// over the platform's stack, and the choice between them by the per-host TLS caches.
#include "transport/https_proxy.hpp"

#include <exception>
#include <utility>

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>

#include "platform/log.hpp"
#include "transport/socket_client.hpp"
#include "transport/tls/native_tls.hpp"
#include "transport/tls/tls.hpp"
#include "transport/tls/verifier.hpp"
#include "wmx_common/framed_stream.hpp"

namespace transport {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using Kind = ProxyError::Kind;

constexpr const char* kLog = "wmx_common::proxy";

// Why the TLS and CONNECT steps of an attempt failed.
struct StepFailure {
    platform::Error error;
    bool certificate_rejected = false;
};
using StepResult = platform::Result<ByteStream, StepFailure>;

StepFailure proxy_failure(const ProxyError& error, bool certificate_rejected = false) {
    return StepFailure{error.to_error(), certificate_rejected};
}

// Runs `steps` under a time-out that starts now: its result, or nullopt when the time-out
// came first (the steps are then cancelled and their connection closed).
asio::awaitable<std::optional<StepResult>> within(asio::awaitable<StepResult> steps,
                                                  std::uint64_t timeout_ms) {
    co_return co_await coroutine_with_timeout(std::move(steps), timeout_ms);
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

// TLS over the portable client, then CONNECT.
asio::awaitable<StepResult> portable_steps(ByteStream connection, Proxy proxy, TargetAddress target,
                                           bool accept_invalid) {
    const auto host = proxy_host_text(proxy);
    if (!usable_tls_server_name(host)) {
        co_return proxy_failure(
            ProxyError::with_text(Kind::AddressResolutionFailed, "invalid dns name"));
    }
    auto config = make_tls_client_config(accept_invalid);
    if (!config) {
        co_return proxy_failure(ProxyError::from_io(config.error()));
    }
    auto tls =
        co_await tls_client_handshake(std::move(connection), std::move(config).value(), host);
    co_return co_await connect_inside(std::move(tls), Kind::IoError, std::move(proxy),
                                      std::move(target));
}

// TLS over the platform's stack, then CONNECT.
asio::awaitable<StepResult> native_steps(ByteStream connection, Proxy proxy, TargetAddress target,
                                         bool accept_invalid) {
    auto connector = make_native_tls_connector(accept_invalid);
    if (!connector) {
        co_return proxy_failure(
            ProxyError::with_text(Kind::NativeTlsError, connector.error().text));
    }
    auto tls = co_await tls_client_handshake(std::move(connection), std::move(connector).value(),
                                             proxy_host_text(proxy));
    co_return co_await connect_inside(std::move(tls), Kind::NativeTlsError, std::move(proxy),
                                      std::move(target));
}

platform::Result<tcp::endpoint> local_of(const tcp::socket& socket) {
    boost::system::error_code ec;
    const auto local = socket.local_endpoint(ec);
    if (ec) {
        return wmx_common::error_from_asio(ec);
    }
    return local;
}

// How an attempt ended: the tunnel, or an error that either ends the connect (a connection
// that cannot be opened, a time-out) or lets the fallbacks go on.
struct AttemptOutcome {
    HttpsProxyResult result;
    bool final = false;
    bool certificate_rejected = false;
};

// Opens (or takes) the connection and runs `steps` over it within the proxy's time-out.
template <class Steps>
asio::awaitable<AttemptOutcome> attempt_over(std::optional<tcp::socket> connection,
                                             tcp::endpoint local, tcp::endpoint proxy_address,
                                             const Proxy& proxy, const TargetAddress& target,
                                             bool accept_invalid, Steps steps) {
    if (!connection) {
        auto opened = co_await connect_proxy_socket(local, proxy_address, proxy);
        if (!opened) {
            co_return AttemptOutcome{opened.take_error(), true};
        }
        connection.emplace(std::move(opened).value());
    }
    auto carrier = local_of(*connection);
    if (!carrier) {
        co_return AttemptOutcome{carrier.take_error(), true};
    }
    auto work =
        steps(ByteStream::from_socket(std::move(*connection)), proxy, target, accept_invalid);
    auto done = co_await within(std::move(work), proxy.timeout_ms);
    if (!done) {
        co_return AttemptOutcome{deadline_elapsed(), true};
    }
    if (!*done) {
        auto failure = done->take_error();
        co_return AttemptOutcome{std::move(failure.error), false, failure.certificate_rejected};
    }
    co_return AttemptOutcome{HttpsProxyTunnel{std::move(*done).value(), carrier.value()}};
}

struct HttpsProxyAttempt {
    std::optional<tcp::socket> connection;
    tcp::endpoint local;
    tcp::endpoint proxy_address;
    Proxy proxy;
    TargetAddress target;
    std::string url;
    bool type_cached = false;
    std::uint8_t accept_invalid_cert = 0;
    std::uint8_t initial_accept_invalid_cert = 0;
};

asio::awaitable<HttpsProxyResult> native_fallback(HttpsProxyAttempt& attempt) {
    const bool accept = (attempt.initial_accept_invalid_cert & 1) != 0;
    auto outcome = co_await attempt_over(std::nullopt, attempt.local, attempt.proxy_address,
                                         attempt.proxy, attempt.target, accept, native_steps);
    if (outcome.result) {
        remember_tls_choice(attempt.url, TlsType::NativeTls, accept ? 1 : 0);
    }
    co_return std::move(outcome.result);
}

asio::awaitable<HttpsProxyResult> https_proxy_connect_attempt(HttpsProxyAttempt attempt) {
    const bool accept = (attempt.accept_invalid_cert & 1) != 0;
    auto outcome =
        co_await attempt_over(std::move(attempt.connection), attempt.local, attempt.proxy_address,
                              attempt.proxy, attempt.target, accept, portable_steps);
    if (outcome.result) {
        remember_tls_choice(attempt.url, TlsType::PortableTls, accept ? 1 : 0);
        co_return std::move(outcome.result);
    }
    switch (https_proxy_fallback(attempt.accept_invalid_cert, attempt.type_cached,
                                 outcome.certificate_rejected, outcome.final)) {
        case HttpsProxyFallback::none:
            co_return std::move(outcome.result);
        case HttpsProxyFallback::accepting_invalid:
            LOG_WARN(kLog,
                     "HTTPS proxy: falling back to the in-process TLS client accepting invalid "
                     "certificates");
            attempt.connection.reset();
            attempt.accept_invalid_cert = 1;
            co_return co_await https_proxy_connect_attempt(std::move(attempt));
        case HttpsProxyFallback::report_error:
            LOG_ERROR(kLog, "HTTPS proxy connection over the in-process TLS client failed: {}",
                      outcome.result.error().text);
            co_return std::move(outcome.result);
        case HttpsProxyFallback::platform:
            break;
    }
    LOG_WARN(kLog, "HTTPS proxy: falling back to the platform TLS stack");
    co_return co_await native_fallback(attempt);
}

bool dns_label_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

}  // namespace

HttpsProxyFallback https_proxy_fallback(std::uint8_t accept_invalid_cert, bool type_cached,
                                        bool certificate_rejected, bool final) {
    if (final) {
        return HttpsProxyFallback::none;
    }
    // Any other failure says nothing about the certificate and must not switch its checks
    // off for this proxy: the attempt goes on as if the value were 0.
    if (accept_invalid_cert == 2 && certificate_rejected) {
        return HttpsProxyFallback::accepting_invalid;
    }
    return type_cached ? HttpsProxyFallback::report_error : HttpsProxyFallback::platform;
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

asio::awaitable<platform::Result<tcp::socket>> connect_proxy_socket(tcp::endpoint local,
                                                                    tcp::endpoint proxy_address,
                                                                    const Proxy& proxy) {
    co_return co_await connect_socket_from(local, proxy_address, proxy.timeout_ms);
}

asio::awaitable<HttpsProxyResult> start_https_proxy_connect(
    Proxy proxy, std::string url, tcp::endpoint local, tcp::endpoint proxy_address,
    std::optional<tcp::socket> connection, TargetAddress target, bool type_cached,
    std::uint8_t accept_invalid_cert, std::uint8_t initial_accept_invalid_cert) {
    // Built as a named record: GCC 12 destroys an aggregate temporary inside a co_await twice.
    HttpsProxyAttempt attempt;
    attempt.connection = std::move(connection);
    attempt.local = local;
    attempt.proxy_address = proxy_address;
    attempt.proxy = std::move(proxy);
    attempt.target = std::move(target);
    attempt.url = std::move(url);
    attempt.type_cached = type_cached;
    attempt.accept_invalid_cert = accept_invalid_cert;
    attempt.initial_accept_invalid_cert = initial_accept_invalid_cert;
    co_return co_await https_proxy_connect_attempt(std::move(attempt));
}

asio::awaitable<HttpsProxyResult> https_proxy_connect_native(tcp::endpoint local,
                                                             tcp::endpoint proxy_address,
                                                             Proxy proxy, std::string url,
                                                             TargetAddress target,
                                                             std::uint8_t accept_invalid_cert) {
    const bool accept = (accept_invalid_cert & 1) != 0;
    auto outcome = co_await attempt_over(std::nullopt, local, proxy_address, proxy, target, accept,
                                         native_steps);
    if (outcome.result) {
        remember_tls_choice(url, TlsType::NativeTls, accept ? 1 : 0);
    }
    co_return std::move(outcome.result);
}

asio::awaitable<HttpsProxyResult> https_proxy_connect(tcp::socket connection, tcp::endpoint local,
                                                      tcp::endpoint proxy_address, Proxy proxy,
                                                      TargetAddress target, Settings& settings) {
    auto url = "https://" + proxy_address_text(proxy);
    const auto type = cached_tls_type(url);
    const auto accept = cached_accept_invalid(url, settings);
    if (type == TlsType::NativeTls) {
        // The connection already opened stays idle until this try has ended.
        auto result = co_await https_proxy_connect_native(
            local, proxy_address, std::move(proxy), std::move(url), std::move(target), accept);
        boost::system::error_code ignored;
        connection.close(ignored);
        co_return result;
    }
    if (type == TlsType::Plain) {
        co_return platform::Error::io(platform::IoKind::other,
                                      "Unreachable, TlsType::Plain in HTTPS proxy");
    }
    co_return co_await start_https_proxy_connect(
        std::move(proxy), std::move(url), local, proxy_address, std::move(connection),
        std::move(target), type.has_value(), accept, accept);
}

}  // namespace transport
