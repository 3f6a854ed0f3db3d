// Hexadecimal digits.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace platform {

// The value 0-15 of a hexadecimal digit in either letter case, or -1 for any other character.
constexpr int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Appends the bytes as lower-case hexadecimal digits, high nibble first.
inline void append_hex_lower(std::string& out, std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    for (const std::uint8_t byte : bytes) {
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 0x0F]);
    }
}

}  // namespace platform
