// A task that ended by an exception ends the process.
#include "common/task_failure.hpp"

#include <string>

#include "platform/fatal.hpp"

namespace tarnwick::common {

std::string exception_text(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

void fatal_if_failed(std::exception_ptr failure, std::string_view context) {
    if (failure) {
        platform::fatal(std::string(context) + ": " + exception_text(failure));
    }
}

}  // namespace tarnwick::common
