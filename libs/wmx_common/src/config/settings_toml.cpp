// The TOML form of the settings record `Config2` and its reading rules: a missing key or a value
// of the wrong kind gives that field its default; only a `socks` value that cannot form a proxy
// record makes the whole document unreadable.
#include "record_toml.hpp"
#include "wmx_common/config/settings_config.hpp"

namespace wmx_common::config {
namespace {

// What the `socks` key holds: no proxy record, a record, or a value no record can be formed
// from (the document is then unreadable).
struct SocksValue {
    bool readable = true;
    std::optional<Socks5Server> socks;
};

Socks5Server socks_from_table(const toml::table& table) {
    return Socks5Server{toml_string_or_empty(table.get("proxy")),
                        toml_string_or_empty(table.get("username")),
                        toml_string_or_empty(table.get("password"))};
}

// The three texts in field order; missing elements and non-strings give the empty text.
SocksValue socks_from_array(const toml::array& array) {
    if (array.size() > 3) {
        return {false, std::nullopt};
    }
    return {true,
            Socks5Server{toml_string_or_empty(array.get(0)), toml_string_or_empty(array.get(1)),
                         toml_string_or_empty(array.get(2))}};
}

SocksValue read_socks(const toml::node* node) {
    if (node == nullptr) {
        return {};
    }
    if (const auto* table = node->as_table()) {
        return {true, socks_from_table(*table)};
    }
    if (const auto* array = node->as_array()) {
        return socks_from_array(*array);
    }
    if (is_toml_date_time(*node)) {
        return {true, Socks5Server{}};
    }
    return {false, std::nullopt};  // an integer, a float, a boolean or a string
}

}  // namespace

template <>
struct RecordToml<Config2> {
    static std::optional<Config2> read(const toml::table& doc) {
        SocksValue socks = read_socks(doc.get("socks"));
        if (!socks.readable) {
            return std::nullopt;
        }
        Config2 c;
        c.rendezvous_server = toml_string_or_empty(doc, "rendezvous_server");
        c.nat_type = toml_int32_or_zero(doc.get("nat_type"));
        c.serial = toml_int32_or_zero(doc.get("serial"));
        c.unlock_pin = toml_string_or_empty(doc, "unlock_pin");
        c.trusted_devices = toml_string_or_empty(doc, "trusted_devices");
        c.socks = std::move(socks.socks);
        c.options = toml_string_map_or_empty(doc.get("options"));
        return c;
    }

    // Every plain key is written, also when empty; `socks` only when present; the `options`
    // header also for an empty map.
    static platform::Result<std::string> write(const Config2& c) {
        TomlWriter w;
        w.string("rendezvous_server", c.rendezvous_server);
        w.integer("nat_type", c.nat_type);
        w.integer("serial", c.serial);
        w.string("unlock_pin", c.unlock_pin);
        w.string("trusted_devices", c.trusted_devices);
        if (c.socks) {
            w.section("socks");
            w.string("proxy", c.socks->proxy);
            w.string("username", c.socks->username);
            w.string("password", c.socks->password);
        }
        write_string_map_section(w, "options", c.options);
        return std::move(w).finish();
    }
};

WMX_CONFIG_INSTANTIATE_RECORD_FILES(Config2);

}  // namespace wmx_common::config
