// The text rules of local access profiles and their audit log, on valid UTF-8 text: blank texts,
// lengths in characters, control characters and the character classes a password must hold.
//
// Blank means empty once Unicode white space is trimmed from both ends (the values themselves
// are kept untrimmed where a rule says so). The classes come from the Unicode character
// database: numeric is the general categories Nd, Nl and No, lower and upper case the Lowercase
// and Uppercase properties. Nothing here normalises or folds case.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/utf8.hpp"

namespace tarnwick::local_access_profiles {

std::string_view trim_text(std::string_view text);
bool is_blank(std::string_view text);
// Unicode scalar values in a valid UTF-8 text.
std::size_t char_count(std::string_view text);

using platform::is_control_char;
bool contains_control_char(std::string_view text);

bool is_numeric_char(char32_t c);
bool is_lowercase_char(char32_t c);
bool is_uppercase_char(char32_t c);

}  // namespace tarnwick::local_access_profiles
