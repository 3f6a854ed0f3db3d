// The end of the process on a fatal internal error: "fatal: <message>" goes to standard error in
// one write and the process aborts at once. Nothing unwinds and no clean-up runs, so no state is
// left half-changed and no lock poisoned.
#pragma once

#include <string_view>

namespace platform {

[[noreturn]] void fatal(std::string_view message);

}  // namespace platform
