// The calls on local (Unix-domain) stream sockets that differ between systems: creating and
// accepting sockets that are close-on-exec from the start, and the peer's credentials.
//
// Each returns the OS error number as a `platform::Error` (os_error set) and retries nothing.
// Descriptors are plain ints; the caller owns and closes them.
#pragma once

#include <sys/types.h>

#include "platform/result.hpp"

namespace platform {

// A new unconnected local stream socket, non-blocking and close-on-exec from its creation.
Result<int> open_local_stream_socket();

// Accepts the next client of the listening socket `listener`; the client socket is non-blocking
// and close-on-exec from its creation, so no child started meanwhile can inherit it. With no
// client waiting on a non-blocking listener it fails with EAGAIN or EWOULDBLOCK, as accept(2)
// does.
Result<int> accept_local_client(int listener);

// The effective user id of the peer of the connected local socket `fd`, as the kernel recorded
// it when the connection was made.
Result<uid_t> peer_uid(int fd);

}  // namespace platform
