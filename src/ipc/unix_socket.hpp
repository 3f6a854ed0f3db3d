// The Unix-domain sockets of the IPC endpoint: path checks, the listening socket, accepting
// clients and the peer's credentials, over the OS seam's local sockets.
//
// Every socket is non-blocking and close-on-exec from its creation, and is registered with the
// runtime of the executor it is built on. Writes never raise SIGPIPE: Asio sends with
// MSG_NOSIGNAL, and the process ignores the signal as well.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include "platform/result.hpp"

namespace tarnwick::ipc {

using Socket = boost::asio::local::stream_protocol::socket;
using Acceptor = boost::asio::local::stream_protocol::acceptor;
using Endpoint = boost::asio::local::stream_protocol::endpoint;

// The longest socket path: the 104-byte address field of the platform less its NUL.
inline constexpr std::size_t kMaxSocketPathLength = 103;
inline constexpr int kListenBacklog = 1024;

// The socket address of a path: not empty, no NUL byte, at most 103 bytes.
platform::Result<Endpoint> socket_address(std::string_view path);

// A new unconnected stream socket on `executor`.
platform::Result<Socket> new_stream_socket(const boost::asio::any_io_executor& executor);

// Creates the listening socket, binds it to `path` and listens; the socket is closed again when
// any step fails.
platform::Result<Acceptor> bind_listener(const boost::asio::any_io_executor& executor,
                                         const std::string& path);

// Waits for the next client and accepts it.
boost::asio::awaitable<platform::Result<Socket>> accept_client(Acceptor& acceptor);

// The effective user id of the connected peer as the kernel recorded it at connect time.
platform::Result<uid_t> peer_uid(Socket& socket);

// Whether a peer of `peer` may talk to a service running as `own`: the same user or root.
bool peer_allowed(uid_t peer, uid_t own);

}  // namespace tarnwick::ipc
