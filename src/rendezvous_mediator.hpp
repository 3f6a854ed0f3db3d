// The rendezvous mediator's side of the service: what is left of it here is the restart request
// that a changed device ID, proxy or network option makes.
#pragma once

namespace tarnwick {

// Logs "server restart" (info, target libtarnwick::rendezvous_mediator); nothing else runs in
// this service.
void request_server_restart();

}  // namespace tarnwick
