// The WebSocket connect: one attempt under one timer (resolve, TCP, TLS, opening handshake), the
// fallback chain over the TLS stacks and certificate rules, and the transport it returns.
#include "transport/websocket_connect.hpp"

#include <sys/socket.h>

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/log.hpp"
#include "transport/socket_client.hpp"
#include "websocket_tls.hpp"

namespace transport {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

constexpr const char* kTarget = "transport::websocket";

platform::Error io_error(const boost::system::error_code& ec) {
    return platform::Error::io(platform::IoKind::other, websocket_error_text(ec));
}

// The attempt's one timer. On expiry it stops whatever the attempt waits for: the look-up is
// abandoned (it may run on, its result is dropped), a connecting socket closed, and a connected
// one shut down, so that the layers above it (TLS, WebSocket) fail at once; the attempt then
// reports the time-out.
struct AttemptClock {
    explicit AttemptClock(const asio::any_io_executor& executor)
        : timer(executor), socket(executor) {}

    void start(std::uint64_t timeout_ms, const std::shared_ptr<AttemptClock>& self) {
        timer.expires_at(step_deadline(timeout_ms));
        timer.async_wait([self](const boost::system::error_code& ec) {
            if (ec || self->done) {
                return;
            }
            self->expired = true;
            self->lookup_cancel.emit(asio::cancellation_type::terminal);
            boost::system::error_code ignored;
            self->socket.close(ignored);
            if (self->connected_fd >= 0) {
                ::shutdown(self->connected_fd, SHUT_RDWR);
            }
        });
    }
    void finish() {
        done = true;
        timer.cancel();
    }

    asio::steady_timer timer;
    asio::cancellation_signal lookup_cancel;
    tcp::socket socket;     // the socket while it connects
    int connected_fd = -1;  // once it has moved into the layers above
    bool expired = false;
    bool done = false;
};

using SocketResult = platform::Result<tcp::socket, AttemptFailure>;

// Looks the host up; the attempt's timer, or a cancellation of the whole connect, abandons the
// look-up.
asio::awaitable<LookupResult> look_up(AttemptClock& clock, const WebSocketRequest& request,
                                      const NameResolver& resolve) {
    auto outer = (co_await asio::this_coro::cancellation_state).slot();
    if (outer.is_connected()) {
        outer.assign([&clock](asio::cancellation_type type) { clock.lookup_cancel.emit(type); });
    }
    auto found = co_await asio::co_spawn(
        clock.timer.get_executor(), lookup(resolve, request.host, request.port),
        asio::bind_cancellation_slot(clock.lookup_cancel.slot(), asio::use_awaitable));
    if (outer.is_connected()) {
        outer.clear();
    }
    co_return found;
}

// Resolves the host and connects to each address in turn; the last error when none answers.
asio::awaitable<SocketResult> connect_tcp(AttemptClock& clock, const WebSocketRequest& request,
                                          const NameResolver& resolve) {
    auto found = co_await look_up(clock, request, resolve);
    if (found.error) {
        co_return AttemptFailure{io_error(found.error)};
    }
    if (clock.expired) {
        // The lookup finished on the wake-up that the timer fired on: no socket may outlive it.
        co_return AttemptFailure{deadline_elapsed(), true};
    }
    if (found.addresses.empty()) {
        co_return AttemptFailure{platform::Error::io(platform::IoKind::not_found,
                                                     "IO error: could not resolve to any address")};
    }
    boost::system::error_code last;
    for (const auto& address : found.addresses) {
        clock.socket = tcp::socket(clock.timer.get_executor());
        auto [connect_ec] =
            co_await clock.socket.async_connect(address, asio::as_tuple(asio::use_awaitable));
        if (!connect_ec) {
            clock.connected_fd = clock.socket.native_handle();
            co_return std::move(clock.socket);
        }
        last = connect_ec;
        if (clock.expired) {
            break;
        }
    }
    co_return AttemptFailure{io_error(last)};
}

// Resolve, TCP, TLS and the opening handshake, as far as they get.
asio::awaitable<AttemptResult> attempt_steps(AttemptClock& clock, const WebSocketRequest& request,
                                             std::shared_ptr<websocket_tls::Setup> tls,
                                             const NameResolver& resolve) {
    auto socket = co_await connect_tcp(clock, request, resolve);
    if (!socket) {
        co_return socket.take_error();
    }
    std::optional<ByteStream> stream;
    if (tls) {
        auto secured = co_await websocket_tls::handshake(std::move(tls), std::move(socket).value(),
                                                         request.host);
        if (!secured) {
            co_return secured.take_error();
        }
        stream.emplace(std::move(secured).value());
    } else {
        stream.emplace(ByteStream::from_socket(std::move(socket).value()));
    }
    WebSocketStream ws(std::move(*stream));
    auto status = co_await websocket_handshake(ws, request);
    if (!status) {
        co_return AttemptFailure{status.take_error()};
    }
    co_return std::move(ws);
}

std::string fallback_warning(const WebSocketAttempt& failed, const platform::Error& error,
                             std::string_view step) {
    const char* stack = failed.tls_type == TlsType::NativeTls ? "the platform TLS stack"
                                                              : "the in-process TLS client";
    return fmt::format("WebSocket over {} failed: {}, {}; retrying {}", stack, failed.url,
                       error.text, step);
}

}  // namespace

asio::awaitable<AttemptResult> websocket_connect_once(const WebSocketAttempt& attempt) {
    auto request = websocket_request(attempt.url);
    if (!request) {
        co_return AttemptFailure{request.take_error(), true};
    }
    std::shared_ptr<websocket_tls::Setup> tls;
    if (request->secure) {
        auto prepared = websocket_tls::prepare(attempt);
        if (!prepared) {
            co_return prepared.take_error();
        }
        tls = std::move(prepared).value();
    }
    auto clock = std::make_shared<AttemptClock>(co_await asio::this_coro::executor);
    clock->start(attempt.timeout_ms, clock);
    // A dropped connect stops its timer too, so nothing of it stays queued.
    const std::unique_ptr<AttemptClock, void (*)(AttemptClock*)> stop(
        clock.get(), [](AttemptClock* c) { c->finish(); });
    auto result =
        co_await attempt_steps(*clock, request.value(), std::move(tls), attempt.services.resolve);
    if (clock->expired) {
        co_return AttemptFailure{deadline_elapsed(), true};
    }
    co_return result;
}

std::optional<WebSocketAttempt> next_websocket_attempt(const WebSocketAttempt& failed,
                                                       const AttemptFailure& failure,
                                                       std::string* warning) {
    auto next = failed;
    // Accepting invalid certificates only answers a certificate that did not verify; any other
    // failure goes on as if no fallback were allowed.
    const bool to_accepting = failed.accept_invalid_cert == 2 && failure.certificate;
    if (failed.tls_type == TlsType::PortableTls && to_accepting) {
        next.accept_invalid_cert = 1;
        *warning = fallback_warning(failed, failure.error, "accepting invalid certificates");
        return next;
    }
    if (failed.tls_type == TlsType::PortableTls && !failed.type_cached) {
        next.tls_type = TlsType::NativeTls;
        next.accept_invalid_cert = failed.initial_accept_invalid_cert;
        *warning = fallback_warning(failed, failure.error, "over the platform TLS stack");
        return next;
    }
    if (failed.tls_type == TlsType::NativeTls && to_accepting) {
        next.accept_invalid_cert = 1;
        *warning = fallback_warning(failed, failure.error, "accepting invalid certificates");
        return next;
    }
    return std::nullopt;
}

asio::awaitable<platform::Result<WebSocketStream>> run_websocket_attempts(
    WebSocketAttempt first, const AttemptHooks& hooks) {
    auto attempt = first;
    for (;;) {
        auto result = co_await hooks.connect_once(attempt);
        if (result) {
            hooks.remember(attempt.url, attempt.tls_type, attempt.accept_invalid_cert & 1);
            co_return std::move(result).value();
        }
        auto failure = result.take_error();
        if (failure.final) {
            co_return std::move(failure.error);
        }
        std::string warning;
        const auto next = next_websocket_attempt(attempt, failure, &warning);
        if (!next) {
            LOG_ERROR(kTarget, "WebSocket connection failed with tls_type {}: {}, {}",
                      tls_type_text(attempt.tls_type), attempt.url, failure.error.text);
            co_return std::move(failure.error);
        }
        LOG_WARN(kTarget, "{}", warning);
        attempt = *next;
    }
}

asio::awaitable<platform::Result<WebSocketStream>> websocket_connect_attempt(
    WebSocketAttempt attempt) {
    static const AttemptHooks hooks{&websocket_connect_once, &remember_tls_choice};
    co_return co_await run_websocket_attempts(attempt, hooks);
}

asio::awaitable<platform::Result<WsTransport>> connect_websocket(std::string url,
                                                                 std::uint64_t timeout_ms,
                                                                 Settings& settings,
                                                                 AttemptServices services) {
    const auto cached = cached_tls_type(url);
    const auto accept = cached_accept_invalid(url, settings);
    WebSocketAttempt first{url,
                           timeout_ms,
                           cached.value_or(TlsType::PortableTls),
                           accept,
                           accept,
                           cached.has_value(),
                           std::move(services)};
    auto ws = co_await websocket_connect_attempt(first);
    if (!ws) {
        co_return ws.take_error();
    }
    const auto local = ws->next_layer().local_endpoint();
    if (!local) {
        // Dropped without a closing handshake.
        ws->next_layer().close();
        co_return local.error();
    }
    co_return WsTransport(std::move(ws).value(), local.value(), timeout_ms);
}

}  // namespace transport
