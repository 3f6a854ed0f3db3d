// UTF-8: validation of a whole text, the sequence at a position, decoding a well-formed
// sequence, and the encoding of a code point.
//
// Well-formed means the byte ranges of Unicode's table of well-formed sequences: shortest
// forms only, no surrogate code points (U+D800-U+DFFF), nothing above U+10FFFF.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// True when the whole of `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// The sequence that starts a byte run.
struct Utf8Sequence {
    // Bytes of the well-formed sequence; for an ill-formed one the bytes of its maximal
    // ill-formed subpart (at least 1), which a lossy decoder replaces by one U+FFFD.
    std::size_t length;
    bool valid;
};

// The sequence at the start of `bytes`, which must not be empty.
Utf8Sequence utf8_sequence(std::string_view bytes);

// The code point of the well-formed sequence at the start of `valid` (a non-empty text already
// found well-formed), and the sequence's length in bytes.
struct Utf8CodePoint {
    char32_t value;
    std::size_t length;
};
inline Utf8CodePoint decode_utf8(std::string_view valid) {
    const auto lead = static_cast<unsigned char>(valid[0]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t value = length == 1 ? lead : lead & (0x7Fu >> length);
    for (std::size_t i = 1; i < length; ++i) {
        value = (value << 6) | (static_cast<unsigned char>(valid[i]) & 0x3Fu);
    }
    return {value, length};
}

// Whether `byte` continues a sequence rather than starting one.
inline bool is_utf8_continuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// Appends the UTF-8 form of a code point up to U+10FFFF. A surrogate code point gets the
// three-byte form of its value, which is not well-formed UTF-8; only readers that take lone
// escaped surrogates as raw bytes ask for that.
inline void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | cp >> 6));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | cp >> 12));
        out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | cp >> 18));
        out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// A C0 control, DEL or a C1 control: U+0000-U+001F and U+007F-U+009F.
inline bool is_control_char(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// Unicode's White_Space property: tab to carriage return, space, U+0085, U+00A0, U+1680,
// U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
inline bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// The text without its leading and trailing white space (above). Ill-formed bytes count as no
// white space, so trimming stops at them and never reads past the text.
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace platform
