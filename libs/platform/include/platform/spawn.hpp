// The parts of starting a child process with posix_spawn that differ between systems.
#pragma once

#include <spawn.h>

#include "platform/result.hpp"

namespace platform {

// Adds to `actions` the closing, in the child, of every descriptor from `lowest` up, whether or
// not it is close-on-exec, so the child gets only the descriptors below `lowest`.
Status close_from_in_child(posix_spawn_file_actions_t& actions, int lowest);

}  // namespace platform
