// Bound TCP sockets: creation with address and port reuse, and one connect under a time-out.
#include "transport/socket_client.hpp"

#include <sys/socket.h>

#include <boost/asio/detail/socket_option.hpp>
#include <boost/asio/socket_base.hpp>

#include "wmx_common/framed_stream.hpp"

namespace transport {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

// Asio names no SO_REUSEPORT option.
using reuse_port = asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;

}  // namespace

platform::Error deadline_elapsed() {
    return platform::Error::io(platform::IoKind::timed_out, "deadline has elapsed");
}

std::chrono::steady_clock::time_point step_deadline(std::uint64_t timeout_ms) {
    using namespace std::chrono;
    const auto now = steady_clock::now();
    const auto room = duration_cast<milliseconds>(steady_clock::time_point::max() - now);
    if (timeout_ms >= std::uint64_t(room.count())) {
        return now + hours(24 * 365 * 30);
    }
    return now + milliseconds(timeout_ms);
}

platform::Result<tcp::socket> new_bound_socket(const asio::any_io_executor& executor,
                                               const tcp::endpoint& local) {
    tcp::socket socket(executor);
    error_code ec;
    // 1. A socket of the local address's family, non-blocking.
    socket.open(local.protocol(), ec);
    if (!ec) {
        socket.non_blocking(true, ec);
    }
    if (ec) {
        return wmx_common::error_from_asio(ec);
    }
    // 2. Address and port reuse; a refusal only costs the reuse.
    error_code ignored;
    socket.set_option(reuse_port(true), ignored);
    socket.set_option(asio::socket_base::reuse_address(true), ignored);
    // 3. Bind.
    socket.bind(local, ec);
    if (ec) {
        return wmx_common::error_from_asio(ec);
    }
    return socket;
}

asio::awaitable<platform::Result<tcp::socket>> connect_socket_from(tcp::endpoint local,
                                                                   tcp::endpoint remote,
                                                                   std::uint64_t timeout_ms) {
    auto socket = new_bound_socket(co_await asio::this_coro::executor, local);
    if (!socket) {
        co_return socket.take_error();
    }
    auto done = co_await with_timeout<error_code>(socket->async_connect(remote, asio::deferred),
                                                  timeout_ms);
    if (!done) {
        co_return deadline_elapsed();
    }
    if (const auto ec = std::get<0>(*done)) {
        co_return wmx_common::error_from_asio(ec);
    }
    error_code ignored;
    socket->set_option(tcp::no_delay(true), ignored);
    co_return std::move(socket).value();
}

}  // namespace transport
