// Fuzz target for the opener of the "00" stored-secret form, which reads the device ID, the
// unlock PIN, the proxy password and the trusted-device list out of files that the product's
// other processes write too.
//
// Input layout: one control byte, then the body. Bits 0-1 of the control byte say what the body
// is:
//   0: the stored text itself;
//   1: a plain text, which the target seals under the machine key;
//   2: a plain text, sealed under the key made from the device public key (the key of values
//      written while the machine identity could not be read);
//   3: as 1, with the first two bytes of the body picking one bit of the sealed box to flip.
// The result is checked against what the text holds, worked out here with libsodium: a text that
// opens under one of the two keys gives its plain text (invalid UTF-8 replaced), anything else
// comes back unchanged, with `store_needed` set for a non-empty value not in the sealed form.
// A plain text that the sealer takes must seal to the same text the target made.
#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "fuzz_store.hpp"
#include "wmx_common/config/text_forms.hpp"

namespace {

using fuzz_support::check;
using Bytes = std::vector<unsigned char>;
using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

constexpr std::string_view kUuid = "6B29FC40-CA47-1067-B31D-00DD010662DA";

struct Keys {
    Key machine{};
    Key device{};
};

// The fuzz store with a machine identity of its own and a device key pair, and both keys.
const Keys& keys() {
    static const Keys* made = [] {
        check(sodium_init() >= 0);
        auto& fuzz = fuzz_support::FuzzStore::instance();
        fuzz.system.set_machine_uuid(std::string(kUuid));
        auto* k = new Keys;
        std::copy_n(kUuid.begin(), k->machine.size(), k->machine.begin());
        const auto public_key = fuzz.store->device().get_key_pair().public_key;
        check(public_key.size() == k->device.size());
        std::copy(public_key.begin(), public_key.end(), k->device.begin());
        return k;
    }();
    return *made;
}

Bytes seal(std::string_view plain, const Key& key) {
    const std::array<unsigned char, crypto_secretbox_NONCEBYTES> nonce{};
    Bytes box(plain.size() + crypto_secretbox_MACBYTES);
    crypto_secretbox_easy(box.data(), reinterpret_cast<const unsigned char*>(plain.data()),
                          plain.size(), nonce.data(), key.data());
    return box;
}

std::optional<std::string> open(const Bytes& box, const Key& key) {
    const std::array<unsigned char, crypto_secretbox_NONCEBYTES> nonce{};
    std::string plain(box.size() - crypto_secretbox_MACBYTES, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), box.data(),
                                   box.size(), nonce.data(), key.data()) != 0) {
        return std::nullopt;
    }
    return plain;
}

std::string base64(const Bytes& bytes) {
    constexpr int kVariant = sodium_base64_VARIANT_ORIGINAL;
    std::string out(sodium_base64_encoded_len(bytes.size(), kVariant), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), kVariant);
    out.pop_back();
    return out;
}

// What a stored text holds: whether it has the sealed form, and its plain text when it opens.
struct Held {
    bool sealed_form = false;
    std::optional<std::string> plain;
};

Held held_by(std::string_view text) {
    Held held;
    if (text.size() < 3 || text.substr(0, 2) != "00") {
        return held;
    }
    const std::string_view rest = text.substr(2);
    Bytes box(rest.size() + 1);
    std::size_t length = 0;
    if (sodium_base642bin(box.data(), box.size(), rest.data(), rest.size(), nullptr, &length,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        length < crypto_secretbox_MACBYTES) {
        return held;
    }
    box.resize(length);
    held.sealed_form = true;
    held.plain = open(box, keys().machine);
    if (!held.plain) {
        held.plain = open(box, keys().device);
    }
    return held;
}

std::size_t picked_bit(std::string_view body, std::size_t bits) {
    return (std::uint8_t(body[0]) | std::size_t{std::uint8_t(body[1])} << 8) % bits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const Keys& k = keys();
    auto& secrets = fuzz_support::FuzzStore::instance().store->secrets();
    const std::uint8_t mode = data[0] & 3;
    const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string text;
    std::string_view plain = body;
    if (mode == 0) {
        text = body;
    } else if (mode == 3) {
        if (body.size() < 2) {
            return 0;
        }
        plain = body.substr(2);
        Bytes box = seal(plain, k.machine);
        const std::size_t bit = picked_bit(body, 8 * box.size());
        box[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
        text = "00" + base64(box);
    } else {
        text = "00" + base64(seal(plain, mode == 1 ? k.machine : k.device));
    }

    const auto opened = secrets.decrypt_stored_secret(text);
    const Held held = held_by(text);
    check(wmx_common::password_security::has_sealed_form(text) == held.sealed_form);
    check(opened.decrypted == held.plain.has_value());
    if (held.plain) {
        check(opened.text == wmx_common::config::utf8_lossy(*held.plain));
        check(wmx_common::config::is_valid_utf8(opened.text));
        check(!opened.store_needed);
    } else {
        check(opened.text == text);
        check(opened.store_needed == (!text.empty() && !held.sealed_form));
    }
    if (mode == 1 || mode == 2) {
        check(held.plain == plain);
    } else if (mode == 3) {
        check(!opened.decrypted);
    }
    // The sealer's side: a non-empty UTF-8 text not in the sealed form seals to what the target
    // made under the machine key, and that opens back to the text.
    if (mode == 1 && !plain.empty() && wmx_common::config::is_valid_utf8(plain) &&
        !wmx_common::password_security::has_sealed_form(plain)) {
        check(secrets.encrypt_stored_secret(plain, std::numeric_limits<std::size_t>::max()) ==
              text);
        check(opened.text == plain);
    }
    return 0;
}
