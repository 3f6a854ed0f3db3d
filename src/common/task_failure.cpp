// A task that ended by an exception ends the process.
#include "common/task_failure.hpp"

#include <string>

#include "platform/fatal.hpp"

namespace tarnwick::common {

void fatal_if_failed(std::exception_ptr failure, std::string_view context) {
    if (!failure) {
        return;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        platform::fatal(std::string(context) + ": " + e.what());
    } catch (...) {
        platform::fatal(std::string(context) + ": unknown exception");
    }
}

}  // namespace tarnwick::common
