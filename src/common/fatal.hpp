// The end of the process on a fatal internal error: the message goes to standard error and the
// process aborts at once. Nothing unwinds and no clean-up runs, so no state is left half-changed.
#pragma once

#include <exception>
#include <string_view>

namespace tarnwick::common {

[[noreturn]] void fatal(std::string_view message);

// Ends the process when a task ended by an exception: "<context>: <what>".
void fatal_if_failed(std::exception_ptr failure, std::string_view context);

}  // namespace tarnwick::common
