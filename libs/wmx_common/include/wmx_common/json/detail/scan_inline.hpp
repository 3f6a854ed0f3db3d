// Inline scanning steps of the direct path that run once per token: whitespace and the search
// for the end of a plain run inside a string, eight bytes at a time.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace wmx_common::json::detail {

inline bool is_whitespace(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

inline void skip_whitespace(const char*& p, const char* end) {
    while (p != end && is_whitespace(*p)) {
        ++p;
    }
}

inline bool is_string_stop(char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\';
}

// Bytes of `word` that are zero get their high bit set. The lowest flagged byte is always a
// true one (a borrow can only flag bytes above it), which is all the search below needs.
inline std::uint64_t zero_bytes(std::uint64_t word) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    return (word - ones) & ~word & highs;
}

// The first quote, backslash or control character in [p, end), or end.
[[gnu::always_inline]] inline const char* find_string_stop(const char* p, const char* end) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    while (end - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        if constexpr (std::endian::native == std::endian::big) {
            word = __builtin_bswap64(word);  // first byte in the low bits, as below assumes
        }
        const std::uint64_t controls = (word - ones * 0x20) & ~word & highs;
        const std::uint64_t stops =
            controls | zero_bytes(word ^ (ones * '"')) | zero_bytes(word ^ (ones * '\\'));
        if (stops != 0) {
            return p + std::countr_zero(stops) / 8;
        }
        p += 8;
    }
    while (p != end && !is_string_stop(*p)) {
        ++p;
    }
    return p;
}

}  // namespace wmx_common::json::detail
