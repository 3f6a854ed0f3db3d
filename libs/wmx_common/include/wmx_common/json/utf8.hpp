// UTF-8 validation of a whole message payload before any of it is read.
#pragma once

#include <string_view>

namespace wmx_common::json {

// True when `bytes` is well-formed UTF-8: shortest forms only, no surrogate code points,
// nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

}  // namespace wmx_common::json
