// UTF-8 checks and conversions the configuration store needs for its texts. Validation and
// encoding are the platform's (platform/utf8.hpp), named here as well for the store's code.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/utf8.hpp"

namespace wmx_common::config {

using platform::append_utf8;
using platform::is_valid_utf8;

// The bytes as text, every ill-formed sequence replaced by one U+FFFD (maximal subparts, the
// Unicode recommended practice).
std::string utf8_lossy(std::string_view bytes);

// The number of Unicode scalar values of a valid UTF-8 text.
std::size_t utf8_char_count(std::string_view text);

// The text in double quotes, with double quotes and backslashes escaped by a backslash.
std::string debug_quoted(std::string_view text);

}  // namespace wmx_common::config
