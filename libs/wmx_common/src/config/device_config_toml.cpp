// The TOML form of the device record `Config` and its reading rules: each key may be missing,
// a value of the wrong type gives that field its default, unknown keys are ignored.
#include "record_toml.hpp"
#include "wmx_common/config/device_config.hpp"
#include "wmx_common/config/toml_writer.hpp"

namespace wmx_common::config {
namespace {

// Maps the device record to TOML and back. On reading, a bad element makes byte_array return
// nothing, and key_pair_or_empty then drops both halves, so a record never carries half a pair.
// Writing mirrors this layout, with the pair as an array of two byte arrays.
std::optional<Bytes> byte_array(const toml::node& node) {
    const auto* array = node.as_array();
    if (array == nullptr) {
        return std::nullopt;
    }
    Bytes bytes;
    bytes.reserve(array->size());
    for (const auto& element : *array) {
        const auto* integer = element.as_integer();
        // Checked before the narrowing cast, which would turn 256 into 0 and quietly yield a
        // different key.
        if (integer == nullptr || integer->get() < 0 || integer->get() > 255) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<std::uint8_t>(integer->get()));
    }
    return bytes;
}

KeyPair key_pair_or_empty(const toml::table& doc) {
    const auto* node = doc.get("key_pair");
    const auto* array = node != nullptr ? node->as_array() : nullptr;
    // Exactly two elements are accepted, the secret key first and the public key second, the order
    // in which `write` puts them.
    if (array == nullptr || array->size() != 2) {
        return {};
    }
    auto secret = byte_array(*array->get(0));
    auto public_key = byte_array(*array->get(1));
    if (!secret || !public_key) {
        return {};
    }
    return KeyPair{std::move(*secret), std::move(*public_key)};
}

bool bool_or_false(const toml::table& doc, std::string_view key) {
    const auto* node = doc.get(key);
    const auto* value = node != nullptr ? node->as_boolean() : nullptr;
    return value != nullptr && value->get();
}

}  // namespace

template <>
struct RecordToml<Config> {
    static std::optional<Config> read(const toml::table& doc) {
        Config c;
        c.id = toml_string_or_empty(doc, "id");
        c.enc_id = toml_string_or_empty(doc, "enc_id");
        c.password = toml_string_or_empty(doc, "password");
        c.salt = toml_string_or_empty(doc, "salt");
        c.key_pair = key_pair_or_empty(doc);
        c.key_confirmed = bool_or_false(doc, "key_confirmed");
        c.keys_confirmed = toml_map_or_empty<bool>(doc.get("keys_confirmed"));
        return c;
    }

    // `id` is written only when set; a record stored by the device record never has it.
    static platform::Result<std::string> write(const Config& c) {
        TomlWriter w;
        if (!c.id.empty()) {
            w.string("id", c.id);
        }
        w.string("enc_id", c.enc_id);
        w.string("password", c.password);
        w.string("salt", c.salt);
        w.array("key_pair", TomlArray{TomlValue::of_bytes(c.key_pair.secret_key),
                                      TomlValue::of_bytes(c.key_pair.public_key)});
        w.boolean("key_confirmed", c.key_confirmed);
        // Must follow the plain keys: in TOML, a key written after a table header belongs to that
        // table, so a later top-level key would be read back as one of its entries.
        w.section("keys_confirmed");
        for (const auto& [name, flag] : c.keys_confirmed) {
            w.boolean(name, flag);
        }
        return std::move(w).finish();
    }
};

WMX_CONFIG_INSTANTIATE_RECORD_FILES(Config);

}  // namespace wmx_common::config
