// UTF-8: validation of a whole text, the sequence at a position, and the encoding of a code
// point.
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

}  // namespace platform
