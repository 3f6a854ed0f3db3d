// The end of the process on a task that ended by an exception (through platform::fatal).
#pragma once

#include <exception>
#include <string_view>

namespace tarnwick::common {

// Ends the process when a task ended by an exception: "<context>: <what>".
void fatal_if_failed(std::exception_ptr failure, std::string_view context);

}  // namespace tarnwick::common
