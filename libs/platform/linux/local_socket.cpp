// Local stream sockets on Linux: the close-on-exec and non-blocking flags go into socket and
// accept4 themselves, and the peer's credentials come from SO_PEERCRED.
#include "platform/local_socket.hpp"

#include <sys/socket.h>

#include <cerrno>

namespace platform {
namespace {

constexpr int kDescriptorFlags = SOCK_NONBLOCK | SOCK_CLOEXEC;

}  // namespace

Result<int> open_local_stream_socket() {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | kDescriptorFlags, 0);
    if (fd < 0) {
        return errno_error(errno);
    }
    return fd;
}

Result<int> accept_local_client(int listener) {
    // accept4 rather than accept + fcntl: there is no moment in which the socket could leak
    // into a child.
    const int fd = ::accept4(listener, nullptr, nullptr, kDescriptorFlags);
    if (fd < 0) {
        return errno_error(errno);
    }
    return fd;
}

Result<uid_t> peer_uid(int fd) {
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
        return errno_error(errno);
    }
    if (size != sizeof credentials) {
        return Error::io(IoKind::other, "peer credentials are incomplete");
    }
    return credentials.uid;
}

}  // namespace platform
