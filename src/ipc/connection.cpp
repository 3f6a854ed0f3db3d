// IPC connections: reading and writing frames, time-outs, and the client's connect.
#include "ipc/connection.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "wmx_common/config/device_config.hpp"

namespace tarnwick::ipc {

namespace {

namespace asio = boost::asio;
using asio::awaitable;
using namespace asio::experimental::awaitable_operators;
using platform::Error;
using platform::IoKind;

constexpr auto kNoDeadlineSpan = std::chrono::seconds(946'080'000);  // 30 years
constexpr auto kRetryPause = std::chrono::milliseconds(10);

Error reset_by_peer() {
    return Error::io(IoKind::connection_reset, std::string(kResetByPeer));
}
Error deadline_elapsed() {
    return Error::io(IoKind::timed_out, std::string(kDeadlineElapsed));
}

// Whether a failed write says the socket's peer is gone, so that no later write can succeed.
bool peer_gone(const Error& error) {
    return error.os_error == EPIPE || error.os_error == ECONNRESET || error.os_error == ENOTCONN;
}

// Waits on a timer that expires at `deadline`; the result tells nothing, only the timing counts.
awaitable<void> wait_until(std::chrono::steady_clock::time_point deadline) {
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    (void)co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

// The pending error of a socket whose connect was in progress.
platform::Status connect_outcome(Socket& socket) {
    int err = 0;
    socklen_t size = sizeof err;
    if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_ERROR, &err, &size) != 0) {
        err = errno;
    }
    if (err != 0) {
        return platform::errno_error(err);
    }
    return {};
}

// Waits for a connect in progress to end, or for the deadline.
awaitable<platform::Result<IpcConnection>> finish_connect(
    Socket socket, std::chrono::steady_clock::time_point deadline) {
    auto ready =
        co_await (socket.async_wait(Socket::wait_write, asio::as_tuple(asio::use_awaitable)) ||
                  wait_until(deadline));
    if (ready.index() == 1) {
        co_return deadline_elapsed();  // the socket closes as it goes out of scope
    }
    if (auto [ec] = std::get<0>(ready); ec) {
        co_return wmx_common::error_from_asio(ec);
    }
    if (auto outcome = connect_outcome(socket); !outcome) {
        co_return outcome.take_error();
    }
    co_return IpcConnection(std::move(socket));
}

// The message of a frame that arrived, or the frame skipped when it holds none.
NextMessage message_of(platform::Result<wmx_common::Frame> frame) {
    if (!frame) {
        return frame.take_error();
    }
    auto message = read_data_json(*frame);
    if (!message) {
        return Incoming(SkippedFrame{});  // the refusal's text stays here
    }
    return Incoming(std::move(message).value());
}

}  // namespace

std::chrono::steady_clock::time_point deadline_after(std::uint64_t ms) {
    using Clock = std::chrono::steady_clock;
    const auto now = Clock::now();
    const auto room = Clock::time_point::max() - now;
    const auto room_ms = std::chrono::duration_cast<std::chrono::milliseconds>(room).count();
    if (room_ms < 0 || ms >= static_cast<std::uint64_t>(room_ms)) {
        return now + kNoDeadlineSpan;
    }
    return now + std::chrono::milliseconds(static_cast<std::int64_t>(ms));
}

IpcConnection::IpcConnection(Socket socket) : stream_(std::move(socket)) {}

awaitable<platform::Status> IpcConnection::send(const Data& message) {
    const std::string text = write_data_json(message);
    co_return co_await send_frame(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

awaitable<NextMessage> IpcConnection::next() {
    co_return message_of(co_await next_frame());
}

awaitable<NextMessage> IpcConnection::next_timeout(std::uint64_t ms) {
    co_return message_of(co_await next_frame_timeout(ms));
}

awaitable<platform::Result<wmx_common::Frame>> IpcConnection::next_frame() {
    if (auto ready = buffered_frame()) {
        co_return std::move(*ready);
    }
    co_return settle(co_await stream_.next());
}

std::optional<platform::Result<wmx_common::Frame>> IpcConnection::buffered_frame() {
    if (failed_) {
        return reset_by_peer();
    }
    if (auto decoded = stream_.buffered()) {
        return settle(std::move(*decoded));
    }
    return std::nullopt;
}

awaitable<platform::Result<wmx_common::Frame>> IpcConnection::next_frame_timeout(std::uint64_t ms) {
    if (failed_) {
        co_return reset_by_peer();
    }
    const auto deadline = deadline_after(ms);
    // The read goes first, so a frame that is already buffered wins over an expired deadline.
    // A read cut off by the deadline leaves the connection as it was.
    auto outcome = co_await (read_held() || wait_until(deadline));
    if (outcome.index() == 1) {
        co_return deadline_elapsed();
    }
    co_return settle(*std::get<0>(std::move(outcome)));
}

awaitable<std::optional<wmx_common::DecodeResult>> IpcConnection::read_held() {
    co_return co_await stream_.next();
}

platform::Result<wmx_common::Frame> IpcConnection::settle(wmx_common::DecodeResult decoded) {
    if (!decoded) {
        failed_ = true;
        return decoded.take_error();
    }
    if (!decoded.value()) {
        failed_ = true;  // the peer closed its end at a frame boundary
        return reset_by_peer();
    }
    return *decoded.value();
}

awaitable<platform::Status> IpcConnection::send_frame(std::span<const std::uint8_t> payload) {
    if (write_failure_) {
        // A payload that cannot be framed fails as it would on a working connection.
        if (auto header = wmx_common::header_for_length(payload.size()); !header) {
            co_return header.take_error();
        }
        co_return *write_failure_;
    }
    auto sent = co_await stream_.send(payload);
    if (!sent && peer_gone(sent.error())) {
        write_failure_ = sent.error();
    }
    co_return sent;
}

awaitable<platform::Result<IpcConnection>> connect_path(std::uint64_t ms, const std::string& path) {
    const auto deadline = deadline_after(ms);
    auto address = socket_address(path);
    if (!address) {
        co_return address.take_error();
    }
    auto socket = new_stream_socket(co_await asio::this_coro::executor);
    if (!socket) {
        co_return socket.take_error();
    }
    for (;;) {
        if (::connect(socket->native_handle(), address->data(),
                      static_cast<socklen_t>(address->size())) == 0) {
            co_return IpcConnection(std::move(socket).value());
        }
        const int err = errno;
        if (err == EINPROGRESS) {
            co_return co_await finish_connect(std::move(socket).value(), deadline);
        }
        if (err != EAGAIN) {
            co_return platform::errno_error(err);
        }
        // The server's backlog is full: it has not taken its earlier clients yet. Try again a
        // little later, until the deadline.
        if (std::chrono::steady_clock::now() >= deadline) {
            co_return deadline_elapsed();
        }
        co_await wait_until(std::min(deadline, std::chrono::steady_clock::now() + kRetryPause));
    }
}

awaitable<platform::Result<IpcConnection>> connect(std::uint64_t ms, std::string_view postfix) {
    co_return co_await connect_path(ms, wmx_common::config::Config::ipc_path(postfix));
}

}  // namespace tarnwick::ipc
