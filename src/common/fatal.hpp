// The end of the process on a fatal internal error (platform::fatal), and on a task that ended
// by an exception.
#pragma once

#include <exception>
#include <string_view>

#include "platform/fatal.hpp"

namespace tarnwick::common {

using platform::fatal;

// Ends the process when a task ended by an exception: "<context>: <what>".
void fatal_if_failed(std::exception_ptr failure, std::string_view context);

}  // namespace tarnwick::common
