// Signing custom client configurations with a test key, for the unit tests and the signing tool.
//
// A seed file holds the 32-byte Ed25519 seed as 64 hexadecimal digits, white space around them
// allowed (tests/fixtures/custom_config/test_key_seed is the test key's). A signed configuration
// is the standard padded base64 of libsodium's combined signed message: the 64-byte signature,
// then the message.
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

using KeySeed = std::array<unsigned char, crypto_sign_SEEDBYTES>;

inline void init_sodium() {
    if (sodium_init() < 0) {
        throw std::runtime_error("sodium_init failed");
    }
}

// The seed of 64 hexadecimal digits; nullopt for any other text.
inline std::optional<KeySeed> parse_key_seed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    const auto last = text.find_last_not_of(" \t\r\n");
    if (first == std::string_view::npos || last - first + 1 != 2 * crypto_sign_SEEDBYTES) {
        return std::nullopt;
    }
    KeySeed seed{};
    std::size_t length = 0;
    if (sodium_hex2bin(seed.data(), seed.size(), text.data() + first, last - first + 1, nullptr,
                       &length, nullptr) != 0 ||
        length != seed.size()) {
        return std::nullopt;
    }
    return seed;
}

inline std::optional<KeySeed> read_key_seed(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parse_key_seed(text);
}

inline std::string to_base64(const unsigned char* bytes, std::size_t size) {
    init_sodium();
    constexpr int kVariant = sodium_base64_VARIANT_ORIGINAL;
    std::string out(sodium_base64_encoded_len(size, kVariant), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes, size, kVariant);
    out.pop_back();  // the terminating NUL
    return out;
}

struct SigningKey {
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};

    explicit SigningKey(const KeySeed& seed) {
        init_sodium();
        crypto_sign_seed_keypair(public_key.data(), secret_key.data(), seed.data());
    }
    ~SigningKey() { sodium_memzero(secret_key.data(), secret_key.size()); }
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;

    std::string public_key_base64() const {
        return to_base64(public_key.data(), public_key.size());
    }

    // The signature followed by the message.
    std::vector<unsigned char> signed_message(std::string_view message) const {
        std::vector<unsigned char> out(crypto_sign_BYTES + message.size());
        unsigned long long length = 0;
        crypto_sign(out.data(), &length, reinterpret_cast<const unsigned char*>(message.data()),
                    message.size(), secret_key.data());
        out.resize(length);
        return out;
    }

    // The base64 text of the signed message, as a custom.txt holds it.
    std::string sign(std::string_view message) const {
        const auto bytes = signed_message(message);
        return to_base64(bytes.data(), bytes.size());
    }
};

}  // namespace test_support
