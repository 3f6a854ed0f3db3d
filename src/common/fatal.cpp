// Fatal internal errors: message to standard error, then abort.
#include "common/fatal.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace tarnwick::common {

[[noreturn]] void fatal(std::string_view message) {
    std::string line = "fatal: " + std::string(message) + "\n";
    // One write(2), no stdio buffer: the line must be out before abort.
    (void)!::write(STDERR_FILENO, line.data(), line.size());
    std::abort();
}

void fatal_if_failed(std::exception_ptr failure, std::string_view context) {
    if (!failure) {
        return;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        fatal(std::string(context) + ": " + e.what());
    } catch (...) {
        fatal(std::string(context) + ": unknown exception");
    }
}

}  // namespace tarnwick::common
