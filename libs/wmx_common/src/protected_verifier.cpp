// Sealing and opening protected verifiers, the key they are sealed under, and the legacy form.
#include "wmx_common/protected_verifier.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstddef>
#include <utility>

#include "platform/hex.hpp"
#include "wmx_common/config/stored_secrets.hpp"
#include "wmx_common/wiped.hpp"

namespace wmx_common {

namespace {

constexpr std::size_t kBlobSize = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + 32;
constexpr std::size_t kMaxBlobSize = 1024;
static_assert(kBlobSize == 72);

platform::Error failure(std::string_view text) {
    return platform::Error{std::string(text)};
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The device's key pair, the copy of its secret key wiped with the holder.
struct DeviceKeyCopy {
    explicit DeviceKeyCopy(config::KeyPair pair)
        : secret(std::move(pair.secret_key)), public_key(std::move(pair.public_key)) {}
    // A whole Ed25519 secret key (seed, then public key); anything else is no device identity.
    bool whole() const { return secret.get().size() == crypto_sign_SECRETKEYBYTES; }

    const Wiped<Bytes> secret;
    const Bytes public_key;
};

}  // namespace

VerifierKey derive_verifier_key(std::string_view profile_id,
                                std::span<const std::uint8_t> secret_key,
                                std::span<const std::uint8_t> third_input) {
    static constexpr std::uint8_t zero = 0;
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    const auto feed = [&state](std::span<const std::uint8_t> part) {
        crypto_hash_sha256_update(&state, part.data(), part.size());
    };
    feed(bytes_of(kVerifierKeyLabel));
    feed({&zero, 1});
    feed(bytes_of(profile_id));
    feed({&zero, 1});
    feed(secret_key);
    feed({&zero, 1});
    feed(third_input);
    VerifierKey key{};
    crypto_hash_sha256_final(&state, key.data());
    sodium_memzero(&state, sizeof state);
    return key;
}

platform::Result<Verifier> open_verifier_box(std::string_view profile_id,
                                             std::span<const std::uint8_t> blob,
                                             std::span<const std::uint8_t> secret_key,
                                             std::span<const std::uint8_t> third_input) {
    if (blob.size() != kBlobSize) {
        return failure(kInvalidVerifierLength);
    }
    if (sodium_init() < 0) {
        return failure(kVerifierEncryptionInitFailed);
    }
    const Wiped<VerifierKey> key(derive_verifier_key(profile_id, secret_key, third_input));
    Verifier verifier{};
    const auto* box = blob.data() + crypto_secretbox_NONCEBYTES;
    if (crypto_secretbox_open_easy(verifier.data(), box, kBlobSize - crypto_secretbox_NONCEBYTES,
                                   blob.data(), key.get().data()) != 0) {
        return failure(kVerifierAuthenticationFailed);
    }
    return verifier;
}

std::optional<Verifier> decode_legacy_verifier(std::string_view text) {
    if (text.size() != 2 * Verifier{}.size()) {
        return std::nullopt;
    }
    Verifier out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int high = platform::hex_value(text[2 * i]);
        const int low = platform::hex_value(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        out[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return out;
}

ProtectedVerifiers::ProtectedVerifiers(config::DeviceRecord& device, MachineIdentity& machine)
    : device_(device), machine_(machine) {}

platform::Result<std::string> ProtectedVerifiers::seal(std::string_view profile_id,
                                                       const Verifier& verifier) {
    const DeviceKeyCopy keys(device_.get_key_pair());
    if (!keys.whole()) {
        return failure(kDeviceIdentityUnavailable);
    }
    // A key pair made just now is stored by a thread of its own. Nothing sealed under it may
    // reach a file before the key does: after a restart without it, the box would never open.
    device_.wait_for_key_pair_stores();
    const Bytes machine = machine_.get_machine_uid();
    if (machine.empty()) {
        return failure(kMachineIdentityUnavailable);
    }
    if (sodium_init() < 0) {
        return failure(kVerifierEncryptionInitFailed);
    }
    const Wiped<VerifierKey> key(derive_verifier_key(profile_id, keys.secret.get(), machine));
    std::array<std::uint8_t, kBlobSize> blob{};
    randombytes_buf(blob.data(), crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(blob.data() + crypto_secretbox_NONCEBYTES, verifier.data(),
                          verifier.size(), blob.data(), key.get().data());
    return std::string(kVerifierScheme) + ":" + password_security::encode_base64(blob);
}

platform::Result<Verifier> ProtectedVerifiers::open(std::string_view profile_id,
                                                    std::string_view sealed) {
    const auto colon = sealed.find(':');
    if (colon == std::string_view::npos) {
        return failure(kInvalidVerifierFormat);
    }
    // The decoder's buffer is sized from the text, so a text that is no base64 is always told
    // as such, whatever its length; the size limit applies to what it decodes to.
    const auto blob = password_security::decode_base64(sealed.substr(colon + 1));
    if (!blob) {
        return failure(kInvalidVerifierEncoding);
    }
    if (blob->size() > kMaxBlobSize) {
        return failure(kVerifierTooLarge);
    }
    if (sealed.substr(0, colon) != kVerifierScheme) {
        return failure(kUnsupportedVerifierScheme);
    }
    const DeviceKeyCopy keys(device_.get_key_pair());
    if (!keys.whole()) {
        return failure(kDeviceIdentityUnavailable);
    }
    const Bytes machine = machine_.get_machine_uid();
    auto first = open_verifier_box(profile_id, *blob, keys.secret.get(), machine);
    if (first || keys.public_key == machine) {
        return first;
    }
    auto second = open_verifier_box(profile_id, *blob, keys.secret.get(), keys.public_key);
    return second ? std::move(second) : std::move(first);
}

}  // namespace wmx_common
