// The "00" sealed form, the "01" verifier, base64 and the random texts.
#include "wmx_common/config/stored_secrets.hpp"

#include <sodium.h>

#include <algorithm>

#include "platform/log.hpp"
#include "wmx_common/config/text_forms.hpp"
#include "wmx_common/sodium.hpp"

namespace wmx_common::password_security {
namespace {

// Seals short texts as "00" plus base64 under a key taken from the machine identity and opens them
// again; it also makes salted "01" verifiers and random texts. Sealing runs from
// encrypt_stored_secret through seal_to_base64 to machine_key_crypt. Opening runs from
// decrypt_stored_secret through decode_base64 to that same function, which can retry with the
// device public key. The prefixes and the way a key is cut or padded belong to the stored format,
// so changing them leaves existing values unreadable.
constexpr std::string_view kTarget = "wmx_common::password_security";
constexpr int kVariant = sodium_base64_VARIANT_ORIGINAL;

ByteView bytes_of(std::string_view text) {
    return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Wipes a key when it goes out of scope.
struct WipedKey {
    std::array<std::uint8_t, 32> bytes{};
    // sodium_memzero is used because a compiler may drop a plain memset on memory that is about to
    // die.
    ~WipedKey() { sodium_memzero(bytes.data(), bytes.size()); }
};

std::optional<Bytes> open_box(ByteView box, const std::array<std::uint8_t, 32>& key) {
    // Without this check the unsigned subtraction below would wrap for a short box. A box of
    // exactly the tag size opens to an empty text.
    if (box.size() < crypto_secretbox_MACBYTES) {
        return std::nullopt;
    }
    const std::array<std::uint8_t, crypto_secretbox_NONCEBYTES> nonce{};
    Bytes plain(box.size() - crypto_secretbox_MACBYTES);
    if (crypto_secretbox_open_easy(plain.data(), box.data(), box.size(), nonce.data(),
                                   key.data()) != 0) {
        return std::nullopt;
    }
    return plain;
}

}  // namespace

std::optional<Bytes> decode_base64(std::string_view text) {
    ensure_sodium();
    // One spare byte keeps the buffer non-null for empty input.
    Bytes out(3 * ((text.size() + 3) / 4) + 1);
    std::size_t len = 0;
    // With no ignore set and no end pointer, libsodium fails on whitespace and on anything left
    // after the base64 text, so the whole input must be valid.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                          kVariant) != 0) {
        return std::nullopt;
    }
    out.resize(len);
    return out;
}

std::string encode_base64(ByteView bytes) {
    ensure_sodium();
    // The encoded length includes the NUL that libsodium writes: 3 bytes need 5 characters, 4 of
    // them text.
    std::string out(sodium_base64_encoded_len(bytes.size(), kVariant), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), kVariant);
    out.pop_back();  // the terminating NUL
    return out;
}

// Both views go into one SHA-256 state, so the digest is that of `first` followed directly by
// `second`, and the argument order matters.
Digest hash_with_salt(ByteView first, ByteView second) {
    ensure_sodium();
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    crypto_hash_sha256_update(&state, first.data(), first.size());
    crypto_hash_sha256_update(&state, second.data(), second.size());
    Digest digest{};
    crypto_hash_sha256_final(&state, digest.data());
    return digest;
}

std::string encode_digest_base64(const Digest& digest) {
    return encode_base64(digest);
}

// `n` counts characters drawn from the table, so the result can be longer than `n` bytes. The
// table must not be empty, because its size is the divisor.
std::string random_string(std::size_t n, std::u32string_view table) {
    ensure_sodium();
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint64_t r = 0;
        randombytes_buf(&r, sizeof r);
        config::append_utf8(out, table[r % table.size()]);
    }
    return out;
}

// Tests the shape only, without a key, so a value sealed on another machine also passes. The
// smallest box is 16 bytes, or 24 base64 characters, which makes the shortest sealed text 26
// characters.
bool has_sealed_form(std::string_view text) {
    if (text.size() < 3 || text.substr(0, 2) != "00") {
        return false;
    }
    const auto box = decode_base64(text.substr(2));
    return box && box->size() >= crypto_secretbox_MACBYTES;
}

bool is_password_verifier(std::string_view text) {
    if (text.size() < 2 || text.substr(0, 2) != "01") {
        return false;
    }
    const auto digest = decode_base64(text.substr(2));
    // A SHA-256 digest is 32 bytes, so a verifier is 2 + 44 = 46 characters long.
    return digest && digest->size() == 32;
}

std::string password_verifier(std::string_view password, std::string_view salt) {
    return "01" + encode_digest_base64(hash_with_salt(bytes_of(password), bytes_of(salt)));
}

std::array<std::uint8_t, 32> machine_key_from(ByteView uid) {
    std::array<std::uint8_t, 32> key{};
    // A longer identifier is cut to its first 32 bytes and a shorter one is padded with zeros: 20
    // bytes leave the last 12 at zero.
    std::copy_n(uid.begin(), std::min(uid.size(), key.size()), key.begin());
    return key;
}

StoredSecrets::StoredSecrets(MachineIdentity& machine, DeviceKeys& keys)
    : machine_(machine), keys_(keys) {}

std::string StoredSecrets::encrypt_stored_secret(std::string_view text, std::size_t max_len) {
    // Tested before the length limit, since a sealed text is longer than its plain one. It is
    // returned unchanged, so sealing never nests.
    if (has_sealed_form(text)) {
        LOG_ERROR(kTarget, "Duplicate encryption!");
        return std::string(text);
    }
    // The limit is in characters, and exactly max_len is accepted. A longer text gives the same
    // empty result as an empty one.
    if (config::utf8_char_count(text) > max_len || text.empty()) {
        return {};
    }
    return "00" + seal_to_base64(bytes_of(text)).value_or(std::string());
}

DecryptedSecret StoredSecrets::decrypt_stored_secret(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    if (text.size() >= 3 && text.substr(0, 2) == "00") {
        if (const auto box = decode_base64(text.substr(2))) {
            if (const auto plain = machine_key_crypt(*box, false)) {
                const std::string_view bytes(reinterpret_cast<const char*>(plain->data()),
                                             plain->size());
                return {config::utf8_lossy(bytes), true, false};
            }
        }
    }
    // Plain text asks the caller for a store, so "1234" comes back unchanged and is sealed then. A
    // sealed form that no key opens is also returned as it is, but without a store request.
    return {std::string(text), false, !has_sealed_form(text)};
}

std::optional<Bytes> StoredSecrets::machine_key_crypt(ByteView bytes, bool encrypt) {
    ensure_sodium();
    const Bytes uid = machine_.get_machine_uid();
    WipedKey key{machine_key_from(uid)};
    // Sealing uses the machine key only. A value opened with the fallback key below therefore
    // moves to the machine key when it is next stored.
    if (encrypt) {
        const std::array<std::uint8_t, crypto_secretbox_NONCEBYTES> nonce{};
        Bytes box(bytes.size() + crypto_secretbox_MACBYTES);
        crypto_secretbox_easy(box.data(), bytes.data(), bytes.size(), nonce.data(),
                              key.bytes.data());
        return box;
    }
    if (bytes.size() < crypto_secretbox_MACBYTES) {
        return std::nullopt;
    }
    if (auto plain = open_box(bytes, key.bytes)) {
        return plain;
    }
    // Values sealed while the UUID could not be read used the device public key.
    const auto public_key = keys_.cached_or_stored_public_key();
    // An equal public key would give the key that has just failed.
    if (!public_key || *public_key == uid) {
        return std::nullopt;
    }
    WipedKey fallback{machine_key_from(*public_key)};
    return open_box(bytes, fallback.bytes);
}

std::optional<std::string> StoredSecrets::seal_to_base64(ByteView bytes) {
    if (bytes.empty()) {
        return std::nullopt;
    }
    const auto box = machine_key_crypt(bytes, true);
    // Sealing returns a box on every path, so the result can be dereferenced without a check.
    return encode_base64(*box);
}

}  // namespace wmx_common::password_security
