// The server restart request.
#include "rendezvous_mediator.hpp"

#include <string_view>

#include "platform/log.hpp"

namespace tarnwick {

namespace {
constexpr std::string_view kMediatorLogTarget = "libtarnwick::rendezvous_mediator";
}  // namespace

void request_server_restart() {
    LOG_INFO(kMediatorLogTarget, "server restart");
}

}  // namespace tarnwick
