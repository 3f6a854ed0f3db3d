// A task that ended by an exception ends the process.
#include "common/fatal.hpp"

#include <string>

namespace tarnwick::common {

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
