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

#include "address_turns.hpp"
#include "platform/log.hpp"
#include "transport/socket_client.hpp"
#include "websocket_tls.hpp"

namespace transport {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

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
    // A literal address is its own answer: no look-up thread, no wait behind abandoned look-ups.
    boost::system::error_code not_literal;
    const auto literal = asio::ip::make_address(request.host, not_literal);
    if (!not_literal) {
        co_return LookupResult{{}, {tcp::endpoint(literal, request.port)}};
    }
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

// Resolves the host and connects to each address in turn, all under the attempt's one timer;
// the last error when none answers.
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
    // The socket stays in the clock while it connects, so that an expiry closes it.
    const auto connect_one = [&clock](const tcp::endpoint& address)
        -> asio::awaitable<platform::Result<tcp::socket, boost::system::error_code>> {
        clock.socket = tcp::socket(clock.timer.get_executor());
        auto [ec] =
            co_await clock.socket.async_connect(address, asio::as_tuple(asio::use_awaitable));
        if (ec) {
            co_return ec;
        }
        clock.connected_fd = clock.socket.native_handle();
        co_return std::move(clock.socket);
    };
    auto turns = co_await connect_in_turn<boost::system::error_code>(
        found.addresses, connect_one, [&clock] { return clock.expired; });
    if (!turns.socket) {
        co_return AttemptFailure{io_error(*turns.last_error)};
    }
    co_return std::move(*turns.socket);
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

// The WebSocket road: every attempt resolves and opens a connection of its own; both stacks are
// tried again accepting invalid certificates after a refused certificate; every failure that
// ends the connect, except a final one, logs the error line.
constexpr TlsStep kWebSocketSteps[] = {
    {TlsType::PortableTls, TlsWhen::certificate_refused_at_2, TlsFallback::accepting_invalid},
    {TlsType::PortableTls, TlsWhen::type_uncached, TlsFallback::platform},
    {TlsType::NativeTls, TlsWhen::certificate_refused_at_2, TlsFallback::accepting_invalid},
    {std::nullopt, TlsWhen::always, TlsFallback::report_error},
};

std::string websocket_warning(const TlsAttemptState& failed, TlsFallback next, std::string_view url,
                              const platform::Error& error) {
    const char* stack = failed.tls_type == TlsType::NativeTls ? "the platform TLS stack"
                                                              : "the in-process TLS client";
    const char* step = next == TlsFallback::accepting_invalid ? "accepting invalid certificates"
                                                              : "over the platform TLS stack";
    return fmt::format("WebSocket over {} failed: {}, {}; retrying {}", stack, url, error.text,
                       step);
}

std::string websocket_error_line(const TlsAttemptState& failed, std::string_view url,
                                 const platform::Error& error) {
    return fmt::format("WebSocket connection failed with tls_type {}: {}, {}",
                       tls_type_text(failed.tls_type), url, error.text);
}

constexpr TlsRoad kWebSocketRoad{kWebSocketLogTarget, kWebSocketSteps, websocket_warning,
                                 websocket_error_line};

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

const TlsRoad& websocket_tls_road() {
    return kWebSocketRoad;
}

asio::awaitable<platform::Result<WebSocketStream>> run_websocket_attempts(
    WebSocketAttempt first, const AttemptHooks& hooks) {
    auto attempt = first;
    std::optional<WebSocketStream> connected;
    const TlsAttemptRun run =
        [&](const TlsAttemptState& state) -> asio::awaitable<std::optional<AttemptFailure>> {
        static_cast<TlsAttemptState&>(attempt) = state;
        auto result = co_await hooks.connect_once(attempt);
        if (!result) {
            co_return result.take_error();
        }
        connected.emplace(std::move(result).value());
        co_return std::nullopt;
    };
    auto failed = co_await climb_tls_road(kWebSocketRoad, first.url, first, run, hooks.remember);
    if (failed) {
        co_return std::move(*failed);
    }
    co_return std::move(*connected);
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
    WebSocketAttempt first{
        {cached.value_or(TlsType::PortableTls), accept, accept, cached.has_value()},
        url,
        timeout_ms,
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
