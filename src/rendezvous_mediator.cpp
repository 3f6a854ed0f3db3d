// The server restart request.
#include "rendezvous_mediator.hpp"

#include "platform/log.hpp"

namespace tarnwick {

void request_server_restart() {
    LOG_INFO("libtarnwick::rendezvous_mediator", "server restart");
}

}  // namespace tarnwick
