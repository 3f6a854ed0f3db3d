// The request handler: the one place where a message from a client of the IPC server turns into
// work, and into a reply on the same connection where the request asks for one.
//
// The work of each request is not part of the service yet: every message is dropped without any
// effect, log line or reply.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "ipc/connection.hpp"
#include "ipc/data.hpp"

namespace tarnwick::ipc {

// Handles one request of the client on `connection`, which is lent for the call. Never fails.
boost::asio::awaitable<void> handle_request(IpcConnection& connection, Data request);

}  // namespace tarnwick::ipc
