// The version of the shared library and of the service built with it.
#pragma once

#include <string_view>

namespace wmx_common {

std::string_view version();

}  // namespace wmx_common
