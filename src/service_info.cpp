// The line that names the service and its version.
#include "service_info.hpp"

#include "wmx_common/version.hpp"

namespace tarnwick {

std::string version_line() {
    return "corvex-service " + std::string(wmx_common::version());
}

}  // namespace tarnwick
