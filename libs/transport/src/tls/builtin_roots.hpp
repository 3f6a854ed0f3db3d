// The built-in list of publicly trusted root certificate authorities, as PEM text.
#pragma once

#include <string_view>

namespace transport::detail {

std::string_view builtin_roots_pem();

}  // namespace transport::detail
