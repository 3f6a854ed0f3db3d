// Running the IPC server on a runtime of its own, driven by the calling thread.
#pragma once

#include <optional>
#include <string_view>

#include "ipc/server.hpp"

namespace tarnwick::ipc {

// Builds a single-threaded runtime on the calling thread, runs `server.serve(postfix)` on it and
// blocks until that ends, which happens only when the endpoint cannot be set up: the result is
// then that error. Nothing when the server ended without error. A runtime that cannot be built is
// a fatal error ("Failed building the Runtime: ...").
std::optional<SetupError> start(IpcServer& server, std::string_view postfix);
// `start(IpcServer::global(), postfix)`.
std::optional<SetupError> start(std::string_view postfix);

}  // namespace tarnwick::ipc
