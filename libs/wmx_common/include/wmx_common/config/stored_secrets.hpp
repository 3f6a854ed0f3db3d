// The stored-secret forms of the configuration store.
//
// "00" form: "00" + base64 of a libsodium secret box (tag, then ciphertext) of the text, under
// the machine key with a zero nonce. It seals the device ID, the unlock PIN, the proxy password
// and the trusted-device list. The key comes from the machine identity (or the device public
// key) that any local user may learn; the product's other processes share this exchange format,
// so the files' mode 0600, not the sealing, is what keeps these values private.
// "01" form: "01" + base64 of SHA-256(password bytes + salt bytes), the permanent-password
// verifier.
//
// Base64 is libsodium's standard, padded variant. Log target: "wmx_common::password_security".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "wmx_common/config/machine_identity.hpp"

namespace wmx_common::password_security {

inline constexpr std::u32string_view kSaltTable = U"23456789abcdefghijkmnpqrstuvwxyz";
inline constexpr std::u32string_view kDigitTable = U"0123456789";
inline constexpr std::size_t kSaltLength = 6;

using Digest = std::array<std::uint8_t, 32>;
using ByteView = std::span<const std::uint8_t>;

struct DecryptedSecret {
    std::string text;
    bool decrypted = false;     // the input was a "00" value and it opened
    bool store_needed = false;  // a non-empty value not in the "00" form: seal it by storing

    bool operator==(const DecryptedSecret&) const = default;
};

// Strict decoding of libsodium's standard padded base64; nullopt on any error.
std::optional<Bytes> decode_base64(std::string_view text);
std::string encode_base64(ByteView bytes);

Digest hash_with_salt(ByteView first, ByteView second);
std::string encode_digest_base64(const Digest& digest);

// n characters drawn from the table with a cryptographically strong generator.
std::string random_string(std::size_t n, std::u32string_view table);

// At least 3 bytes, "00", and the rest strict base64 of at least 16 bytes.
bool has_sealed_form(std::string_view text);
// "01" and the rest base64 of exactly 32 bytes.
bool is_password_verifier(std::string_view text);
// "01" + base64 of SHA-256(password + salt).
std::string password_verifier(std::string_view password, std::string_view salt);

// The 32-byte key made from machine identity bytes: the first 32, or all of them zero-padded.
std::array<std::uint8_t, 32> machine_key_from(ByteView uid);

class StoredSecrets {
  public:
    StoredSecrets(MachineIdentity& machine, DeviceKeys& keys);

    // The "00" form of the text, the text itself when it has that form already, or the empty
    // text when it is empty or longer than `max_len` characters.
    std::string encrypt_stored_secret(std::string_view text, std::size_t max_len);
    DecryptedSecret decrypt_stored_secret(std::string_view text);
    // Seals or opens with the machine key and the zero nonce; an open that fails with the
    // machine key is tried once more with the device public key.
    std::optional<Bytes> machine_key_crypt(ByteView bytes, bool encrypt);
    // Sealed, then base64; nullopt for empty input.
    std::optional<std::string> seal_to_base64(ByteView bytes);

  private:
    MachineIdentity& machine_;
    DeviceKeys& keys_;
};

}  // namespace wmx_common::password_security
