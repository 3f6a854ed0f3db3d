// The service's start: process set-up, file logging and the IPC server on the main thread.
#pragma once

#include <string_view>

namespace tarnwick {

// The postfix of the service's own IPC endpoint (socket "ipc_service").
inline constexpr std::string_view kServicePostfix = "_service";

// Ignores SIGPIPE for the whole process, so that writing to a socket whose peer has gone fails
// with an error, and opens "/dev/null" on each of the descriptors 0, 1 and 2 that is closed, so
// that sockets and files opened later never take those numbers.
void prepare_process();

// Starts the file logger once per process (`LOG_INIT_ONCE`) under the name "service", the base
// name of its files being the stem of `program` (the first program argument), and drops the
// handle at once: logging goes on.
void start_logging(std::string_view program);

// Logs the start lines and runs the IPC server until it cannot be set up. Returns the exit
// status: 0 when a live instance owns the socket already, 1 for any other set-up failure.
int start_service();

}  // namespace tarnwick
