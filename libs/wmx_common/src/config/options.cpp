// The option layers, their lookup and the setters of the stored settings and local options.
#include "wmx_common/config/options.hpp"

namespace wmx_common::config {
namespace {

// Resolves options through layers and keeps the stored layer down to values that matter. For
// settings a built-in value wins, then the override map, the stored record and the default map;
// local options have no built-in layer. The setters work out whether a value is storable first,
// then change the record inside its write callback and call store() only when something changed.
// Single-option lookups of an unknown key give an empty string.
std::string value_or_empty(const std::string* value) {
    return value != nullptr ? *value : std::string();
}

// Removes the key; true when it was present.
bool erase_key(StringMap& map, const std::string& key) {
    return map.erase(key) != 0;
}

// Stores the value under the key unless it is there already; true when the map changed.
bool put_value(StringMap& map, const std::string& key, std::string value) {
    const auto it = map.find(key);
    if (it != map.end() && it->second == value) {
        // Reporting no change here is what spares the setters a needless store.
        return false;
    }
    map.insert_or_assign(key, std::move(value));
    return true;
}

}  // namespace

// A value is worth storing only if no override hides it and it differs from the default. With a
// default of "Y", setting "Y" is not storable, so set_option() erases any stored "N" and the
// lookup falls through to "Y".
bool option_storable(const SettingsMap& override_map, const std::string& key,
                     const SettingsMap& default_map, std::string_view value) {
    const HashedKey hashed(key);
    if (override_map.find(hashed) != nullptr) {
        return false;
    }
    const auto* found = default_map.find(hashed);
    return found == nullptr || *found != value;
}

void force_builtin_options(StringMap& options) {
    for (const auto& option : kBuiltinOptions) {
        options.insert_or_assign(std::string(option.key), std::string(option.value));
    }
}

std::string SettingsView::get_option(std::string_view key) const {
    if (const auto builtin = get_builtin_option(key)) {
        return std::string(*builtin);
    }
    return value_or_empty(
        lookup_layered(maps_.override_settings, options_, maps_.default_settings, HashedKey(key)));
}

Options::Options(const SettingsMaps& maps, SettingsRecord& settings, LocalSettingsRecord& local)
    : maps_(maps), settings_(settings), local_(local) {}

std::string Options::get_option(const std::string& key) {
    if (const auto builtin = get_builtin_option(key)) {
        return std::string(*builtin);
    }
    const HashedKey hashed(key);
    // The text is copied inside the callback, so no pointer into the stored index outlives the
    // read.
    return settings_.read_options([&](const OptionIndex& stored) {
        return value_or_empty(
            lookup_layered(maps_.override_settings, stored, maps_.default_settings, hashed));
    });
}

void Options::set_option(const std::string& key, std::string value) {
    // A caller's value for a built-in key is replaced rather than refused, so the record cannot
    // come to hold a different one through this setter.
    if (const auto builtin = get_builtin_option(key)) {
        value = std::string(*builtin);
    }
    const bool storable =
        option_storable(maps_.override_settings, key, maps_.default_settings, value);
    settings_.write([&](Config2& r) {
        // An empty or unstorable value removes the stored entry, so an older value cannot linger;
        // erasing an absent key counts as no change.
        const bool changed = storable && !value.empty()
                                 ? put_value(r.options, key, std::move(value))
                                 : erase_key(r.options, key);
        if (changed) {
            settings_.store(r);
        }
    });
}

StringMap Options::get_options() {
    // Layers are applied from weakest to strongest, each overwriting the last, to match
    // get_option(): default "a", stored "b" and override "c" give "c".
    StringMap all = maps_.default_settings.entries();
    settings_.read([&](const Config2& r) {
        for (const auto& [key, value] : r.options) {
            all.insert_or_assign(key, value);
        }
    });
    // entries() returns a copy, so moving the values out leaves the override map untouched.
    for (auto& [key, value] : maps_.override_settings.entries()) {
        all.insert_or_assign(key, std::move(value));
    }
    force_builtin_options(all);
    return all;
}

void Options::set_options(StringMap options) {
    // Forcing comes before the filter, so built-in entries are also dropped when overridden or
    // equal to their default.
    force_builtin_options(options);
    std::erase_if(options, [&](const auto& entry) {
        return !option_storable(maps_.override_settings, entry.first, maps_.default_settings,
                                entry.second);
    });
    settings_.write([&](Config2& r) {
        // The given map replaces the stored one whole, so keys it lacks are removed. Unlike
        // set_option(), an empty value that passes the filter is kept and hides a default.
        if (r.options == options) {
            return;
        }
        r.options = std::move(options);
        settings_.store(r);
    });
}

std::string Options::get_local_option(const std::string& key) {
    const HashedKey hashed(key);
    return local_.read_options([&](const OptionIndex& stored) {
        return value_or_empty(lookup_layered(maps_.override_local_settings, stored,
                                             maps_.default_local_settings, hashed));
    });
}

// "lang" set to "default" is stored as an empty "lang", written every time, so it hides a local
// default of "lang".
void Options::set_local_option(const std::string& key, std::string value) {
    const bool storable =
        option_storable(maps_.override_local_settings, key, maps_.default_local_settings, value);
    local_.write([&](LocalConfig& r) {
        bool changed = false;
        // Storability was judged on the text "default", not on the empty text stored here, so a
        // local default of "default" leads to the erase branch instead.
        if (storable && key == "lang" && value == "default") {
            r.options.insert_or_assign(key, std::string());
            changed = true;
        } else if (storable && !value.empty()) {
            changed = put_value(r.options, key, std::move(value));
        } else {
            changed = erase_key(r.options, key);
        }
        if (changed) {
            local_.store(r);
        }
    });
}

}  // namespace wmx_common::config
