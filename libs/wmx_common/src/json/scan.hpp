// Token scanning over message text that is already known to be UTF-8: whitespace, strings
// with their escapes, numbers and literals. Each function takes the read position by
// reference and advances it past what it consumed.
#pragma once

#include <string>
#include <string_view>

#include "wmx_common/json/basics.hpp"
#include "wmx_common/json/number.hpp"

namespace wmx_common::json::scan {

inline bool is_whitespace(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

inline void skip_whitespace(const char*& p, const char* end) {
    while (p != end && is_whitespace(*p)) {
        ++p;
    }
}

enum class StringMode {
    strict,  // RFC 8259: no raw control character, surrogates only in pairs
    bytes,   // shared byte buffer: raw control characters and lone surrogates taken as bytes
};

// `p` stands at the opening quote. Appends the decoded string to `out`; with `out` null the
// string is only checked.
platform::Status read_string(const char*& p, const char* end, std::string* out, StringMode mode);

// `p` stands at the opening quote. A view into the text when the string has no escape, else
// the strictly decoded string in `scratch`.
platform::Result<std::string_view> read_string_view(const char*& p, const char* end,
                                                    std::string& scratch);

// `p` stands at a '-' or a digit.
platform::Result<Number> read_number(const char*& p, const char* end);

// `p` stands at the first letter of `word` ("true", "false" or "null").
platform::Status read_literal(const char*& p, const char* end, std::string_view word);

}  // namespace wmx_common::json::scan
