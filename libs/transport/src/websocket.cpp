// WebSocket transport: whole frames as binary messages over Beast's WebSocket stream, and the
// client texts of Beast's and Asio's errors.
//
// Reads run inside the transport. Beast leaves a stream undefined once a read on it has been
// cancelled, so a read is never cancelled: a call that gives up (its time-out passed, or its own
// caller cancelled it) leaves the read running, and the read's completion handler parks the
// outcome in the state it shares with the transport. The next call takes that outcome first. A
// waiting call sleeps on a timer set to its deadline; the completion handler cancels that timer
// to wake it.
//
// Once the stream has ended (a close, a closed connection, a failure, or a send that outlived its
// time-out) every read gives the end of the stream.
#include "transport/websocket.hpp"

#include <chrono>
#include <optional>
#include <string_view>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/error.hpp>

#include "platform/log.hpp"
#include "transport/socket_client.hpp"

namespace transport {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::system::error_code;

constexpr std::size_t kWriteBufferBytes = 64 * 1024;

bool is_websocket_error(const error_code& ec) {
    return ec.category() == websocket::make_error_code(websocket::error::closed).category();
}

bool is_http_error(const error_code& ec) {
    return ec.category() ==
           beast::http::make_error_code(beast::http::error::end_of_stream).category();
}

// Asio's TLS layer reports through two categories of its own; they are told apart by name so
// that this module needs no TLS library.
bool is_tls_error(const error_code& ec) {
    const std::string_view name = ec.category().name();
    return name == "asio.ssl" || name == "asio.ssl.stream";
}

// Work on a connection that is already closed: Beast reports it as an aborted operation once its
// stream has closed or failed, the byte stream as a bad descriptor once it has been closed.
bool is_use_after_close(const error_code& ec) {
    return ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor;
}

std::string websocket_text(const error_code& ec) {
    switch (static_cast<websocket::error>(ec.value())) {
        case websocket::error::closed:
            return "Connection closed normally";
        case websocket::error::message_too_big:
        case websocket::error::buffer_overflow:
            return "Space limit exceeded: " + ec.message();
        case websocket::error::bad_frame_payload:
            return "UTF-8 encoding error";
        default:
            return "WebSocket protocol error: " + ec.message();
    }
}

// For a read: the outcomes that are the end of the stream rather than a failure.
bool ends_the_stream(const error_code& ec) {
    return ec == websocket::error::closed || ec == asio::error::eof || is_use_after_close(ec);
}

platform::Error send_failure(const error_code& ec) {
    return platform::Error::io(platform::IoKind::other, websocket_error_text(ec));
}

FrameResult end_of_stream() {
    return std::optional<std::vector<std::uint8_t>>();
}

// One completed read of the stream.
struct ReadOutcome {
    error_code ec;
    bool binary = false;
    std::vector<std::uint8_t> payload;
};

}  // namespace

std::string websocket_error_text(const error_code& ec) {
    if (is_websocket_error(ec)) {
        return websocket_text(ec);
    }
    if (is_use_after_close(ec)) {
        return "Trying to work with closed connection";
    }
    if (is_tls_error(ec)) {
        return "TLS error: " + ec.message();
    }
    if (is_http_error(ec)) {
        return "HTTP format error: " + ec.message();
    }
    return "IO error: " + ec.message();
}

struct WsTransport::State {
    State(WebSocketStream s, Endpoint local, std::uint64_t timeout)
        : stream(std::move(s)), local_addr(local), send_timeout_ms(timeout) {}

    WebSocketStream stream;
    Endpoint local_addr;
    std::uint64_t send_timeout_ms;
    std::optional<FrameCipher> cipher;
    // The stream's own end flag: once set, reads give only the end of the stream.
    bool ended = false;
    // A send outlived its time-out and closed the connection.
    bool closed_by_send = false;
    // The read in flight, its message buffer, and its outcome once it has completed.
    bool reading = false;
    beast::flat_buffer buffer;
    std::optional<ReadOutcome> outcome;
    // The timer of the call that waits for the read, if one does.
    asio::steady_timer* waiter = nullptr;

    // Clears the waiting call's timer from the state however the call ends (its frame destroyed
    // included), so the read's handler never touches a timer that has gone.
    struct WaiterGuard {
        State& state;
        WaiterGuard(State& s, asio::steady_timer& timer) : state(s) { state.waiter = &timer; }
        ~WaiterGuard() { state.waiter = nullptr; }
        WaiterGuard(const WaiterGuard&) = delete;
        WaiterGuard& operator=(const WaiterGuard&) = delete;
    };

    static void start_read(const std::shared_ptr<State>& self);
    static asio::awaitable<FrameResult> wait_frame(std::shared_ptr<State> self,
                                                   std::chrono::steady_clock::time_point deadline);
    FrameResult take_outcome();
};

// Starts the next read; its handler holds the state until it has run, so the read may outlive
// the call that started it.
void WsTransport::State::start_read(const std::shared_ptr<State>& self) {
    self->reading = true;
    self->stream.async_read(self->buffer, [self](error_code ec, std::size_t) {
        self->reading = false;
        ReadOutcome done{ec, self->stream.got_binary(), {}};
        const auto data = self->buffer.cdata();
        const auto* bytes = static_cast<const std::uint8_t*>(data.data());
        done.payload.assign(bytes, bytes + data.size());
        self->buffer.clear();
        self->outcome = std::move(done);
        if (self->waiter != nullptr) {
            self->waiter->cancel();
        }
    });
}

// The next frame by `deadline`, or the end of the stream when none has come by then. The outcome
// of a read is looked at before the deadline, so a read that completes at the wake-up on which
// the deadline passes counts.
asio::awaitable<FrameResult> WsTransport::State::wait_frame(
    std::shared_ptr<State> self, std::chrono::steady_clock::time_point deadline) {
    if (self->ended) {
        co_return end_of_stream();
    }
    if (!self->outcome && !self->reading) {
        start_read(self);
    }
    if (!self->outcome) {
        asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
        WaiterGuard guard(*self, timer);
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    if (!self->outcome) {
        // The deadline passed, or the caller cancelled the wait: the read runs on.
        co_return end_of_stream();
    }
    co_return self->take_outcome();
}

FrameResult WsTransport::State::take_outcome() {
    ReadOutcome taken = std::move(*outcome);
    outcome.reset();
    if (taken.ec) {
        ended = true;
        if (ends_the_stream(taken.ec)) {
            return end_of_stream();
        }
        const auto text = websocket_error_text(taken.ec);
        LOG_ERROR(kWebSocketLogTarget, "{}", text);
        return platform::Error::io(platform::IoKind::other, "WebSocket protocol error: " + text);
    }
    // Text messages are frames too, and are never opened.
    if (taken.binary && cipher) {
        if (auto opened = cipher->decrypt_frame(taken.payload); !opened) {
            return opened.take_error();
        }
    }
    return std::optional<std::vector<std::uint8_t>>(std::move(taken.payload));
}

WsTransport::WsTransport(WebSocketStream stream, Endpoint local_addr, std::uint64_t send_timeout_ms)
    : state_(std::make_shared<State>(std::move(stream), local_addr, send_timeout_ms)) {
    state_->stream.binary(true);
    // A client masks each message through this buffer and writes it a buffer-full at a time, one
    // frame each. Beast's 4 KiB would cut a 64 KiB message into sixteen small writes, each held
    // back by Nagle's algorithm until the one before it has been acknowledged.
    state_->stream.write_buffer_bytes(kWriteBufferBytes);
}

WsTransport::WsTransport(WsTransport&&) noexcept = default;
WsTransport& WsTransport::operator=(WsTransport&& other) noexcept {
    if (this != &other) {
        if (state_) {
            state_->stream.next_layer().close();
        }
        state_ = std::move(other.state_);
    }
    return *this;
}

// Releases the connection at once and sends nothing more: no closing handshake. A read still in
// flight then completes with an error and lets the state go.
WsTransport::~WsTransport() {
    if (state_) {
        state_->stream.next_layer().close();
    }
}

boost::asio::awaitable<platform::Status> WsTransport::send_message(
    const rendezvous_proto::RendezvousMessage& message) {
    auto bytes = message.encode();
    if (!bytes) {
        co_return bytes.take_error();
    }
    co_return co_await send_bytes(std::move(bytes).value());
}

boost::asio::awaitable<platform::Status> WsTransport::send_bytes(std::vector<std::uint8_t> frame) {
    if (state_->cipher) {
        frame = state_->cipher->encrypt_frame(frame);
    }
    co_return co_await send_frame(
        std::make_shared<const std::vector<std::uint8_t>>(std::move(frame)));
}

boost::asio::awaitable<platform::Status> WsTransport::send_frame(wmx_common::SharedBytes frame) {
    const auto self = state_;
    if (self->closed_by_send) {
        co_return send_failure(asio::error::operation_aborted);
    }
    // One binary message, then a flush of the byte stream under it.
    auto write_and_flush = self->stream.async_write(
        asio::buffer(*frame), asio::deferred([self](error_code ec, std::size_t) {
            return asio::deferred.when(!ec)
                .then(self->stream.next_layer().async_flush(asio::deferred))
                .otherwise(asio::deferred.values(ec));
        }));
    error_code ec;
    if (self->send_timeout_ms == 0) {
        ec = std::get<0>(co_await std::move(write_and_flush)(asio::as_tuple(asio::use_awaitable)));
    } else {
        auto done =
            co_await with_timeout<error_code>(std::move(write_and_flush), self->send_timeout_ms);
        if (!done) {
            // Part of the message may be on the wire: the connection cannot be used any more.
            self->closed_by_send = true;
            self->ended = true;
            self->stream.next_layer().close();
            co_return deadline_elapsed();
        }
        ec = std::get<0>(*done);
    }
    if (ec) {
        co_return send_failure(ec);
    }
    co_return platform::Status();
}

boost::asio::awaitable<FrameResult> WsTransport::next_frame() {
    co_return co_await State::wait_frame(state_, std::chrono::steady_clock::time_point::max());
}

boost::asio::awaitable<FrameResult> WsTransport::next_frame_timeout(std::uint64_t timeout_ms) {
    co_return co_await State::wait_frame(state_, step_deadline(timeout_ms));
}

const WsTransport::Endpoint& WsTransport::local_addr() const {
    return state_->local_addr;
}

void WsTransport::set_cipher(FrameCipher cipher) {
    state_->cipher.emplace(std::move(cipher));
}

}  // namespace transport
