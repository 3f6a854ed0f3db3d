// The request handler; for now it drops every request.
#include "ipc/handler.hpp"

namespace tarnwick::ipc {

boost::asio::awaitable<void> handle_request(IpcConnection&, Data) {
    co_return;
}

}  // namespace tarnwick::ipc
