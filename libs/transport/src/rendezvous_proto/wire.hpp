// Varint and tag arithmetic of the protobuf wire format, shared by the rendezvous reader and
// writer.
#pragma once

#include <cstdint>

namespace transport::rendezvous_proto::wire {

inline constexpr std::uint32_t kVarint = 0;
inline constexpr std::uint32_t kFixed64 = 1;
inline constexpr std::uint32_t kLengthDelimited = 2;
inline constexpr std::uint32_t kStartGroup = 3;
inline constexpr std::uint32_t kEndGroup = 4;
inline constexpr std::uint32_t kFixed32 = 5;

// Bytes of the varint of `value` (1 to 10).
inline std::uint64_t varint_length(std::uint64_t value) {
    // ceil(bit width / 7) with 0 taking one byte; (bits * 9 + 64) / 64 equals it for 1 to 64
    // bits and needs no division.
    const auto bits = static_cast<std::uint64_t>(64 - __builtin_clzll(value | 1));
    return (bits * 9 + 64) / 64;
}

inline std::uint64_t tag_of(std::uint32_t number, std::uint32_t wire_type) {
    return (std::uint64_t{number} << 3) | wire_type;
}

// Writes the varint at `out` and returns the position after it.
inline std::uint8_t* write_varint(std::uint8_t* out, std::uint64_t value) {
    while (value >= 0x80) {
        *out++ = static_cast<std::uint8_t>(value | 0x80);
        value >>= 7;
    }
    *out++ = static_cast<std::uint8_t>(value);
    return out;
}

// The varint of an int32 field: the value sign-extended to 64 bits.
inline std::uint64_t int32_varint(std::int32_t value) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(value));
}

}  // namespace transport::rendezvous_proto::wire
