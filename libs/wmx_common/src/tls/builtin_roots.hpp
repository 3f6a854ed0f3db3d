// The built-in list of publicly trusted root certificate authorities, as PEM text.
#pragma once

#include <string_view>

namespace wmx_common::tls_detail {

std::string_view builtin_roots_pem();

}  // namespace wmx_common::tls_detail
