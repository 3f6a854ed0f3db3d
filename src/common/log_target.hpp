// The log target of the service core's helpers, which the network probes log under as well.
#pragma once

#include <string_view>

namespace tarnwick::common {

inline constexpr std::string_view kCommonLogTarget = "libtarnwick::common";

}  // namespace tarnwick::common
