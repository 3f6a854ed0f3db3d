// The fatal error: "fatal: <message>" on standard error, then abort.
#include "platform/fatal.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace platform {

void fatal(std::string_view message) {
    const std::string line = "fatal: " + std::string(message) + "\n";
    // One write(2), no stdio buffer: the line must be out before abort.
    (void)!::write(STDERR_FILENO, line.data(), line.size());
    std::abort();
}

}  // namespace platform
