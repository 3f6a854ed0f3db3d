// The end of the process on a task that ended by an exception (through platform::fatal).
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace tarnwick::common {

// The text of the exception: its `what()`, or "unknown exception" for one of another type.
std::string exception_text(const std::exception_ptr& failure);

// Ends the process when a task ended by an exception: "<context>: <what>".
void fatal_if_failed(std::exception_ptr failure, std::string_view context);

}  // namespace tarnwick::common
