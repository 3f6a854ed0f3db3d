// Text rules over the UTF-8 module and the ICU character properties.
#include "local_access_profiles/text_rules.hpp"

#include <unicode/uchar.h>

#include "platform/utf8.hpp"
#include "wmx_common/config/text_forms.hpp"

namespace tarnwick::local_access_profiles {

// Answers questions about text by passing whole strings to the UTF-8 modules and single code
// points to ICU. Blankness rests on trimming, and the control-character search walks the text one
// sequence at a time. No state is kept between calls.
std::string_view trim_text(std::string_view text) {
    return platform::trim_unicode_white_space(text);
}

bool is_blank(std::string_view text) {
    return trim_text(text).empty();
}

std::size_t char_count(std::string_view text) {
    return wmx_common::config::utf8_char_count(text);
}

bool contains_control_char(std::string_view text) {
    while (!text.empty()) {
        const auto sequence = platform::utf8_sequence(text);
        // Whole sequences are decoded because a byte scan would mislead: C2 85 is U+0085, a
        // control character, while C4 85 is a letter.
        if (sequence.valid &&
            is_control_char(platform::decode_utf8(text.substr(0, sequence.length)).value)) {
            return true;
        }
        // Invalid sequences are skipped too; the length must never be 0, or the loop would not
        // end.
        text.remove_prefix(sequence.length);
    }
    return false;
}

bool is_numeric_char(char32_t c) {
    const auto type = u_charType(static_cast<UChar32>(c));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_lowercase_char(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE) != 0;
}

bool is_uppercase_char(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE) != 0;
}

}  // namespace tarnwick::local_access_profiles
