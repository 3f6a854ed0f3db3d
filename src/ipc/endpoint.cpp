// Unix-domain socket set-up for the IPC endpoint.
#include "ipc/endpoint.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tarnwick::ipc {

namespace {

using platform::Error;
using platform::IoKind;

constexpr int kSocketFlags = SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC;

platform::Result<int> open_socket() {
    const int fd = ::socket(AF_UNIX, kSocketFlags, 0);
    if (fd < 0) {
        return platform::errno_error(errno);
    }
    return fd;
}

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
    auto fd = open_socket();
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
    auto fd = open_socket();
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
        // accept4 rather than Asio's accept: the client socket is close-on-exec from the start.
        const int fd =
            ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            co_return adopt<Socket>(acceptor.get_executor(), fd);
        }
        const int err = errno;
        if (err != EAGAIN && err != EWOULDBLOCK && err != EINTR) {
            co_return platform::errno_error(err);
        }
        const auto [ec] = co_await acceptor.async_wait(
            Acceptor::wait_read, boost::asio::as_tuple(boost::asio::use_awaitable));
        if (ec) {
            co_return platform::errno_error(ec.value());
        }
    }
}

platform::Result<uid_t> peer_uid(Socket& socket) {
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
        return platform::errno_error(errno);
    }
    if (size != sizeof credentials) {
        return Error::io(IoKind::other, "peer credentials are incomplete");
    }
    return credentials.uid;
}

bool peer_allowed(uid_t peer, uid_t own) {
    return peer == own || peer == 0;
}

platform::Status set_mode_no_follow(const std::string& path, mode_t mode) {
    // glibc changes the mode through an O_PATH descriptor and refuses a link (EOPNOTSUPP), so a
    // socket file swapped for a link after bind cannot redirect the change to another file.
    return status_of(::fchmodat(AT_FDCWD, path.c_str(), mode, AT_SYMLINK_NOFOLLOW));
}

}  // namespace tarnwick::ipc
