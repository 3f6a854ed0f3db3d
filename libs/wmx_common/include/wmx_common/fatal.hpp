// The end of the process on a fatal internal error of the library.
#pragma once

#include <string_view>

namespace wmx_common {

// Writes the message to standard error and aborts the process.
[[noreturn]] void fatal_error(std::string_view message);

}  // namespace wmx_common
