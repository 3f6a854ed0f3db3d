// UTF-8 checks and conversions the configuration store needs for its texts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace wmx_common::config {

bool is_valid_utf8(std::string_view bytes);

// The bytes as text, every ill-formed sequence replaced by one U+FFFD (maximal subparts, the
// Unicode recommended practice).
std::string utf8_lossy(std::string_view bytes);

// The number of Unicode scalar values of a valid UTF-8 text.
std::size_t utf8_char_count(std::string_view text);

// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, char32_t code_point);

// The text in double quotes, with double quotes and backslashes escaped by a backslash.
std::string debug_quoted(std::string_view text);

}  // namespace wmx_common::config
