// How the process was started, read from its first argument, and the relaunch of the
// application after a plain launch's Close.
//
// The service takes no options: "--server" exactly marks a start for the server side; no
// argument, one shorter than two characters or one not beginning with "--" marks a plain launch;
// any other argument beginning with "--" marks neither. Further arguments are ignored.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::common {

bool first_arg_is_server(std::optional<std::string_view> first);
bool first_arg_is_plain_launch(std::optional<std::string_view> first);

// Keeps the process's arguments for `is_server` and `is_plain_launch`; called once by main.
void remember_process_args(int argc, char** argv);
// Computed once, on first use, from the remembered arguments.
bool is_server();
bool is_plain_launch();

// The relaunch command fixed at build time (`CORVEX_RELAUNCH_COMMAND`); empty when none is set.
std::string_view relaunch_command();
// Starts `command` with `args` (no shell) beside this process: the child gets standard input,
// output and error and the environment, no other descriptor, and SIGPIPE back at its default.
// Not waited for. False when it could not be started.
bool spawn_detached(const std::string& command, const std::vector<std::string>& args);

}  // namespace tarnwick::common
