// Version-4 UUIDs from libsodium's random source.
#include "common/ids.hpp"

#include <sodium.h>

#include <fmt/format.h>

namespace tarnwick::common {

Uuid new_v4_uuid() {
    Uuid uuid{};
    // libsodium aborts the process itself when the system's random source fails.
    randombytes_buf(uuid.data(), uuid.size());
    uuid[6] = static_cast<std::uint8_t>((uuid[6] & 0x0F) | 0x40);  // version 4
    uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return uuid;
}

std::string uuid_to_string(const Uuid& u) {
    return fmt::format(
        "{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-"
        "{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
        u[0], u[1], u[2], u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12], u[13],
        u[14], u[15]);
}

}  // namespace tarnwick::common
