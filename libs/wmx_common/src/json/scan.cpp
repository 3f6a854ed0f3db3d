// String and number scanning of the direct path (the text is UTF-8 already).
#include "scan.hpp"

#include <array>
#include <charconv>
#include <cstring>
#include <limits>

#include "platform/hex.hpp"
#include "platform/utf8.hpp"

namespace wmx_common::json::scan {

namespace {

// Decodes single tokens of the text, keeping no state besides the caller's position `p`. A string
// is read as runs of plain characters between stops, where a stop is the closing quote, an escape,
// a control character or the end of the text. A number is checked against the grammar in one pass
// that also sums its integer digits; then it is classified as an integer or converted to a float.
// After a refusal `p` may stand inside the token, so reading cannot simply resume there.
const char* find_stop(const char* p, const char* end) {
    return detail::find_string_stop(p, end);
}

// `p` stands after "\u"; reads the four hex digits.
platform::Result<unsigned> read_hex4(const char*& p, const char* end) {
    // Guards the reads of p[0] to p[3] below; `p` itself moves only once the four digits have
    // proved valid.
    if (end - p < 4) {
        return refusal("EOF while parsing a string");
    }
    unsigned code = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = platform::hex_value(p[i]);
        if (digit < 0) {
            return refusal("invalid escape");
        }
        // Each digit adds four low bits: "00e9" goes 0, 0, 14, 233.
        code = code << 4 | static_cast<unsigned>(digit);
    }
    p += 4;
    return code;
}

// UTF-8 (or, for a lone surrogate, its three-byte encoded form) of one code point.
void append_code_point(std::string* out, unsigned cp) {
    // With `out` null the escape has still been fully checked; there is just nowhere to store it.
    if (out != nullptr) {
        platform::append_utf8(*out, static_cast<char32_t>(cp));
    }
}

bool is_high_surrogate(unsigned u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool is_low_surrogate(unsigned u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// `p` stands after "\u". A high surrogate takes the low one of a following "\u" escape with
// it; a surrogate that forms no pair is refused, or in bytes mode taken as its own code.
platform::Status read_unicode_escape(const char*& p, const char* end, std::string* out,
                                     StringMode mode) {
    auto first = read_hex4(p, end);
    if (!first) {
        return first.take_error();
    }
    unsigned cp = *first;
    if (is_high_surrogate(cp) && end - p >= 2 && p[0] == '\\' && p[1] == 'u') {
        // The second escape is read through a copy of the position. If it is valid but no low
        // surrogate, `p` still stands before it and it is decoded on its own in the next round. If
        // its hex digits are malformed, the string is refused in either mode.
        const char* after = p + 2;
        auto second = read_hex4(after, end);
        if (!second) {
            return second.take_error();
        }
        if (is_low_surrogate(*second)) {
            p = after;
            // Each half carries ten bits. For D83D and DE00: 0x3D << 10 is 0xF400, plus 0x200 is
            // 0xF600, plus 0x10000 gives 0x1F600.
            append_code_point(out, 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00));
            return {};
        }
    }
    if ((is_high_surrogate(cp) || is_low_surrogate(cp)) && mode == StringMode::strict) {
        return refusal("lone surrogate in hex escape");
    }
    append_code_point(out, cp);
    return {};
}

// `p` stands at the backslash.
platform::Status read_escape(const char*& p, const char* end, std::string* out, StringMode mode) {
    if (end - p < 2) {
        return refusal("EOF while parsing a string");
    }
    const char c = p[1];
    // Steps over the backslash and its letter before the switch, because read_unicode_escape
    // expects to start at the hex digits.
    p += 2;
    char decoded = 0;
    switch (c) {
        case '"':
            decoded = '"';
            break;
        case '\\':
            decoded = '\\';
            break;
        case '/':
            decoded = '/';
            break;
        case 'b':
            decoded = '\b';
            break;
        case 'f':
            decoded = '\f';
            break;
        case 'n':
            decoded = '\n';
            break;
        case 'r':
            decoded = '\r';
            break;
        case 't':
            decoded = '\t';
            break;
        case 'u':
            return read_unicode_escape(p, end, out, mode);
        default:
            return refusal("invalid escape");
    }
    if (out != nullptr) {
        out->push_back(decoded);
    }
    return {};
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

const char* skip_digits(const char* p, const char* end) {
    while (p != end && is_digit(*p)) {
        ++p;
    }
    return p;
}

// Whether a decimal number that a 64-bit float cannot hold is too large (true) or too
// small (false): its order of magnitude from the position of its first non-zero digit and
// its exponent.
bool is_too_large(const char* begin, const char* end) {
    // Only the sign of the final sum matters, since numbers outside the range of a double lie
    // hundreds of orders of magnitude from 1. "123e400" gives 2 + 400, too large; "0.001e-400"
    // gives -2 - 400, too small.
    const char* p = begin + (*begin == '-');
    long magnitude = 0;
    bool seen_digit = false;
    bool in_fraction = false;
    for (; p != end && *p != 'e' && *p != 'E'; ++p) {
        if (*p == '.') {
            in_fraction = true;
        } else if (!seen_digit && *p == '0') {
            magnitude -= in_fraction ? 1 : 0;
        } else if (!seen_digit) {
            seen_digit = true;
        } else if (!in_fraction) {
            ++magnitude;
        }
    }
    long exponent = 0;
    if (p != end) {
        ++p;
        // Read without an end check: the grammar guarantees a sign or digit after the "e".
        const bool negative = *p == '-';
        p += (*p == '-' || *p == '+');
        // Stops taking digits once the exponent has reached a billion, so a very long exponent
        // does not keep growing; its sign still decides.
        for (; p != end && exponent < 1'000'000'000; ++p) {
            exponent = exponent * 10 + (*p - '0');
        }
        exponent = negative ? -exponent : exponent;
    }
    return magnitude + exponent > 0;
}

// The nearest 64-bit float of a number token already checked against the grammar.
double token_to_double(const char* begin, const char* end) {
    double value = 0.0;
    const auto result = std::from_chars(begin, end, value);
    // from_chars leaves `value` untouched when out of range, so the result is chosen here:
    // "-1e400" becomes minus infinity and "1e-400" becomes 0.
    if (result.ec == std::errc::result_out_of_range) {
        const bool negative = *begin == '-';
        const double magnitude =
            is_too_large(begin, end) ? std::numeric_limits<double>::infinity() : 0.0;
        return negative ? -magnitude : magnitude;
    }
    return value;
}

// The integer part's digits, accumulated while they are scanned; `fits` turns false when
// they exceed 64 bits.
struct IntegerDigits {
    // Holds the digits without their sign, and means nothing once `fits` is false. The defaults
    // are also the right result for a lone 0, which read_number steps over without scanning.
    std::uint64_t value = 0;
    bool fits = true;
};

const char* scan_integer_digits(const char* p, const char* end, IntegerDigits& digits) {
    // Nineteen digits always fit in 64 bits: only the ones after them need checking.
    const char* unchecked_end = end - p > 19 ? p + 19 : end;
    for (; p != unchecked_end && is_digit(*p); ++p) {
        digits.value = digits.value * 10 + static_cast<std::uint64_t>(*p - '0');
    }
    for (; p != end && is_digit(*p); ++p) {
        const auto digit = static_cast<std::uint64_t>(*p - '0');
        // `&=` keeps an earlier overflow on record even if later steps do not overflow.
        // 18446744073709551615 still fits; with a final 6 the multiplication passes and the
        // addition overflows.
        digits.fits &= !__builtin_mul_overflow(digits.value, 10, &digits.value);
        digits.fits &= !__builtin_add_overflow(digits.value, digit, &digits.value);
    }
    return p;
}

Number classify_integer(const char* begin, const char* end, const IntegerDigits& digits) {
    const bool negative = *begin == '-';
    constexpr auto most_negative = std::uint64_t{1} << 63;
    if (digits.fits && !negative) {
        return Number::from_unsigned(digits.value);
    }
    // Zero is left out so that "-0" becomes a float and keeps its sign. -9223372036854775808 is
    // the lowest number that stays an integer.
    if (digits.fits && digits.value != 0 && digits.value <= most_negative) {
        // -(m - 1) - 1 stays within range for m = 2^63.
        return Number::from_negative(-static_cast<std::int64_t>(digits.value - 1) - 1);
    }
    // Reached by "-0" and by integers outside the 64-bit ranges, which become the nearest float
    // instead of being refused.
    return Number::from_float(token_to_double(begin, end));
}

}  // namespace

platform::Status read_string(const char*& p, const char* end, std::string* out, StringMode mode) {
    ++p;  // opening quote
    for (;;) {
        // Plain text up to the stop is appended in one piece, then the stop decides what follows.
        // For `ab\n"` this appends "ab", then the decoded newline, then an empty run before the
        // closing quote.
        const char* stop = find_stop(p, end);
        if (out != nullptr) {
            out->append(p, stop);
        }
        p = stop;
        if (p == end) {
            return refusal("EOF while parsing a string");
        }
        if (*p == '"') {
            ++p;
            return {};
        }
        if (*p == '\\') {
            if (auto status = read_escape(p, end, out, mode); !status) {
                return status;
            }
            continue;
        }
        // Neither the end, a quote nor a backslash, so the stop is a raw control character:
        // refused in strict mode, taken as it is in bytes mode.
        if (mode == StringMode::strict) {
            return refusal("control character while parsing a string");
        }
        if (out != nullptr) {
            out->push_back(*p);
        }
        ++p;
    }
}

platform::Result<std::string_view> read_string_view(const char*& p, const char* end,
                                                    std::string& scratch) {
    const char* begin = p + 1;
    const char* stop = find_stop(begin, end);
    // The first stop being the closing quote proves that the string needs no decoding, so the text
    // itself can be viewed.
    if (stop != end && *stop == '"') {
        p = stop + 1;
        return std::string_view(begin, static_cast<std::size_t>(stop - begin));
    }
    // `p` has not moved, so read_string starts again at the opening quote and reports any error.
    // Clearing is needed because it appends, and it ends the life of an earlier view into the same
    // `scratch`.
    scratch.clear();
    if (auto status = read_string(p, end, &scratch, StringMode::strict); !status) {
        return status.take_error();
    }
    return std::string_view(scratch);
}

platform::Result<Number> read_number(const char*& p, const char* end) {
    const char* begin = p;
    p += (*p == '-');
    if (p == end || !is_digit(*p)) {
        return refusal("invalid number");
    }
    IntegerDigits digits;
    // A leading zero ends the integer part. Of "012" only the 0 is taken, and "12" is left for the
    // next read to refuse.
    p = *p == '0' ? p + 1 : scan_integer_digits(p, end, digits);
    const char* integer_end = p;
    if (p != end && *p == '.') {
        const char* fraction = p + 1;
        p = skip_digits(fraction, end);
        // At least one digit must follow the point, so "1." is refused; the exponent below has the
        // same rule for "1e" and "1e+".
        if (p == fraction) {
            return refusal("invalid number");
        }
    }
    if (p != end && (*p == 'e' || *p == 'E')) {
        const char* exponent = p + 1;
        exponent += (exponent != end && (*exponent == '+' || *exponent == '-'));
        p = skip_digits(exponent, end);
        if (p == exponent) {
            return refusal("invalid number");
        }
    }
    // Having moved past the integer part means there was a fraction or an exponent, so "1.0" and
    // "1e2" are floats although their values are whole.
    if (p != integer_end) {
        return Number::from_float(token_to_double(begin, p));
    }
    return classify_integer(begin, p, digits);
}

platform::Status read_literal(const char*& p, const char* end, std::string_view word) {
    // The length is compared first so that memcmp stays inside the text. What follows the word is
    // not looked at: "nullx" passes here, with `p` left at the "x".
    if (static_cast<std::size_t>(end - p) < word.size() ||
        std::memcmp(p, word.data(), word.size()) != 0) {
        return refusal("expected value");
    }
    p += word.size();
    return {};
}

}  // namespace wmx_common::json::scan
