// Unix-domain socket set-up for the IPC endpoint.
#include "ipc/unix_socket.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/local_socket.hpp"

namespace tarnwick::ipc {

namespace {

using platform::Error;
using platform::IoKind;

// Hands a descriptor to an Asio socket or acceptor on `executor`; closes it when that fails.
template <class Wrapper>
platform::Result<Wrapper> adopt(const boost::asio::any_io_executor& executor, int fd) {
    Wrapper wrapper(executor);
    boost::system::error_code ec;
    wrapper.assign(boost::asio::local::stream_protocol(), fd, ec);
    if (ec) {
        ::close(fd);
        return platform::errno_error(ec.value());
    }
    return wrapper;
}

platform::Status status_of(int rc) {
    if (rc != 0) {
        return platform::errno_error(errno);
    }
    return {};
}

}  // namespace

platform::Result<Endpoint> socket_address(std::string_view path) {
    if (path.empty()) {
        return Error::io(IoKind::invalid_input, "socket path is empty");
    }
    if (path.find('\0') != std::string_view::npos) {
        return Error::io(IoKind::invalid_input, "socket path contains a NUL byte");
    }
    if (path.size() > kMaxSocketPathLength) {
        return Error::io(
            IoKind::invalid_input,
            "socket path is longer than " + std::to_string(kMaxSocketPathLength) + " bytes");
    }
    return Endpoint(path);
}

platform::Result<Socket> new_stream_socket(const boost::asio::any_io_executor& executor) {
    auto fd = platform::open_local_stream_socket();
    if (!fd) {
        return fd.take_error();
    }
    return adopt<Socket>(executor, *fd);
}

platform::Result<Acceptor> bind_listener(const boost::asio::any_io_executor& executor,
                                         const std::string& path) {
    // 1. The address first: a bad path fails before any socket exists.
    auto address = socket_address(path);
    if (!address) {
        return address.take_error();
    }
    // 2. The socket, bound and listening, before Asio takes it over.
    auto fd = platform::open_local_stream_socket();
    if (!fd) {
        return fd.take_error();
    }
    auto bound = status_of(::bind(*fd, address->data(), static_cast<socklen_t>(address->size())));
    if (bound) {
        bound = status_of(::listen(*fd, kListenBacklog));
    }
    if (!bound) {
        ::close(*fd);
        return bound.take_error();
    }
    // 3. Registration with the runtime.
    return adopt<Acceptor>(executor, *fd);
}

boost::asio::awaitable<platform::Result<Socket>> accept_client(Acceptor& acceptor) {
    for (;;) {
        // Not Asio's accept: the client socket must be close-on-exec from the start.
        auto fd = platform::accept_local_client(acceptor.native_handle());
        if (fd) {
            co_return adopt<Socket>(acceptor.get_executor(), *fd);
        }
        const int err = fd.error().os_error;
        if (err != EAGAIN && err != EWOULDBLOCK && err != EINTR) {
            co_return fd.take_error();
        }
        const auto [ec] = co_await acceptor.async_wait(
            Acceptor::wait_read, boost::asio::as_tuple(boost::asio::use_awaitable));
        if (ec) {
            co_return platform::errno_error(ec.value());
        }
    }
}

platform::Result<uid_t> peer_uid(Socket& socket) {
    return platform::peer_uid(socket.native_handle());
}

bool peer_allowed(uid_t peer, uid_t own) {
    return peer == own || peer == 0;
}

}  // namespace tarnwick::ipc
