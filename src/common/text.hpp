// Small text forms of the replies: a boolean as text, bytes taken as UTF-8 text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::common {

// "true" or "false".
std::string format_bool(bool value);

// The bytes as text when they are valid UTF-8.
std::optional<std::string> as_utf8_str(std::string_view bytes);

}  // namespace tarnwick::common
