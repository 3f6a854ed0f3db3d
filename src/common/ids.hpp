// Random identifiers: version-4 UUIDs and their text form.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace tarnwick::common {

using Uuid = std::array<std::uint8_t, 16>;

// A random version-4 UUID from the system's random source.
Uuid new_v4_uuid();
// 36 characters: lower-case hexadecimal digits in groups of 8, 4, 4, 4 and 12, joined by "-".
std::string uuid_to_string(const Uuid& uuid);

}  // namespace tarnwick::common
