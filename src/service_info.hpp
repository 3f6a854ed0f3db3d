// What the service says about itself.
#pragma once

#include <string>

namespace tarnwick {

// "corvex-service <version>"
std::string version_line();

}  // namespace tarnwick
