// Protected password verifiers: the 32-byte SHA-256 verifier of a local access profile's
// password, stored sealed as "device-secretbox-v1:" + base64(24-byte nonce, secret box of the
// verifier). The box key is SHA-256 of the key label, the profile id, the device's Ed25519 secret
// key and the machine identity, each part after the first behind a zero byte, so a sealed
// verifier opens only for the same profile, key pair and machine. The legacy form is the
// verifier in 64 hexadecimal digits, read only to be sealed.
//
// Nothing here logs; every failure is one of the error texts below, for the caller to act on.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "wmx_common/config/device_config.hpp"
#include "wmx_common/config/machine_identity.hpp"

namespace wmx_common {

using Verifier = std::array<std::uint8_t, 32>;
using VerifierKey = std::array<std::uint8_t, 32>;

inline constexpr std::string_view kVerifierScheme = "device-secretbox-v1";
// Separates this key from every other use of the same inputs. Fixed for good: a sealed verifier
// opens only under the label it was sealed with, and the product's other processes derive the
// same key.
inline constexpr std::string_view kVerifierKeyLabel = "corvex-local-access-verifier-k1";
static_assert(kVerifierKeyLabel.size() == 31);

inline constexpr std::string_view kDeviceIdentityUnavailable = "Device identity is unavailable";
inline constexpr std::string_view kMachineIdentityUnavailable = "Machine identity is unavailable";
inline constexpr std::string_view kVerifierEncryptionInitFailed =
    "Failed to initialize verifier encryption";
inline constexpr std::string_view kInvalidVerifierFormat = "Invalid protected verifier format";
inline constexpr std::string_view kInvalidVerifierEncoding = "Invalid protected verifier encoding";
inline constexpr std::string_view kVerifierTooLarge = "Protected verifier exceeded the size limit";
inline constexpr std::string_view kUnsupportedVerifierScheme =
    "Unsupported protected verifier scheme";
inline constexpr std::string_view kInvalidVerifierLength = "Invalid protected verifier length";
inline constexpr std::string_view kVerifierAuthenticationFailed =
    "Protected verifier authentication failed";

// SHA-256 of label, 0, id, 0, secret key, 0, third input (machine identity or public key).
VerifierKey derive_verifier_key(std::string_view profile_id,
                                std::span<const std::uint8_t> secret_key,
                                std::span<const std::uint8_t> third_input);

// Opens one 72-byte blob (nonce, then box) under the key of these inputs.
platform::Result<Verifier> open_verifier_box(std::string_view profile_id,
                                             std::span<const std::uint8_t> blob,
                                             std::span<const std::uint8_t> secret_key,
                                             std::span<const std::uint8_t> third_input);

// The 32 bytes of exactly 64 hexadecimal digits in either case; nothing otherwise.
std::optional<Verifier> decode_legacy_verifier(std::string_view text);

// Seals and opens against the device's key pair and the machine identity of the moment.
class ProtectedVerifiers {
  public:
    ProtectedVerifiers(config::DeviceRecord& device, MachineIdentity& machine);

    platform::Result<std::string> seal(std::string_view profile_id, const Verifier& verifier);
    // A box that does not open under the machine identity is tried once more with the device
    // public key in its place, which stood in while the platform UUID could not be read.
    platform::Result<Verifier> open(std::string_view profile_id, std::string_view sealed);

  private:
    config::DeviceRecord& device_;
    MachineIdentity& machine_;
};

}  // namespace wmx_common
