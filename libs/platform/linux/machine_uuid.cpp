// The platform UUID on Linux, derived from the machine id.
//
// /etc/machine-id is the machine's own 128-bit identity and is meant to stay private to the
// machine, so it is never handed out as it is. The UUID is formed the way application-specific
// machine ids are: HMAC-SHA256 keyed with the 16 machine-id bytes over a fixed 16-byte
// application id, the first 16 bytes of the digest marked as a version-4, RFC 4122 variant UUID
// and written in upper case as 8-4-4-4-12 hexadecimal digits (36 characters, the form of the
// platform UUID on the other system). It is stable for as long as the machine id stays the same.
#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstdio>

#include "platform/hex.hpp"
#include "platform/system.hpp"

namespace platform {
namespace {

// Fixed application id of the service's machine identity (not a secret).
constexpr std::array<std::uint8_t, 16> kAppId = {0x5c, 0x1e, 0x93, 0x0a, 0x7d, 0x42, 0x4b, 0xe8,
                                                 0x9f, 0x36, 0xc2, 0x58, 0x11, 0xa4, 0x6d, 0xf0};

std::optional<std::array<std::uint8_t, 16>> parse_machine_id(std::string_view text) {
    if (!text.empty() && text.back() == '\n') {
        text.remove_suffix(1);
    }
    if (text.size() != 32) {
        return std::nullopt;
    }
    std::array<std::uint8_t, 16> id{};
    for (std::size_t i = 0; i < id.size(); ++i) {
        const int hi = hex_value(text[2 * i]);
        const int lo = hex_value(text[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            return std::nullopt;
        }
        id[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return id;
}

std::string format_uuid(const std::uint8_t* b) {
    char out[37];
    std::snprintf(out, sizeof out,
                  "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return std::string(out, 36);
}

}  // namespace

Result<std::string> machine_uuid_from_machine_id(std::string_view machine_id_text) {
    const auto id = parse_machine_id(machine_id_text);
    if (!id) {
        return Error{"machine id is not 32 hexadecimal digits"};
    }
    if (sodium_init() < 0) {
        return Error{"libsodium cannot be initialised"};
    }
    std::array<std::uint8_t, crypto_auth_hmacsha256_BYTES> digest{};
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, id->data(), id->size());
    crypto_auth_hmacsha256_update(&state, kAppId.data(), kAppId.size());
    crypto_auth_hmacsha256_final(&state, digest.data());
    digest[6] = static_cast<std::uint8_t>((digest[6] & 0x0F) | 0x40);
    digest[8] = static_cast<std::uint8_t>((digest[8] & 0x3F) | 0x80);
    std::string uuid = format_uuid(digest.data());
    sodium_memzero(digest.data(), digest.size());
    sodium_memzero(&state, sizeof state);
    return uuid;
}

}  // namespace platform
