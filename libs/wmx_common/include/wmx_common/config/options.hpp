// The layered option lookup.
//
// A settings option resolves, in this order, through the built-in table (its keys never change),
// the override map, the options stored in `Config2`, and the default map; a local option through
// the local override map, the options stored in `LocalConfig` and the local default map. The
// first layer that holds the key wins, an empty value included; a key no layer holds reads as
// "". The setters keep the stored options lean: an overridden key, or a value equal to its
// default, is never stored, and the single-option setters store no empty value.
//
// A lookup hashes the key once for all its layers and takes no lock: it reads the record's
// published copy (held_record.hpp), and the option maps are searched without one. Several
// lookups that must agree with each other, such as a snapshot of the options a change is
// compared against, run inside one `read_settings`.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "wmx_common/config/builtin_defaults.hpp"
#include "wmx_common/config/local_config.hpp"
#include "wmx_common/config/names.hpp"
#include "wmx_common/config/settings_config.hpp"

namespace wmx_common::config {

// The built-in value of the key; nullopt for a key outside the built-in table.
inline std::optional<std::string_view> get_builtin_option(std::string_view key) {
    for (const auto& option : kBuiltinOptions) {
        if (option.key == key) {
            return option.value;
        }
    }
    return std::nullopt;
}

// The value of the first of the three layers that holds the key; nullptr when none does. The
// caller copies the value while the record state whose options index it passes is still held.
inline const std::string* lookup_layered(const SettingsMap& override_map, const OptionIndex& record,
                                         const SettingsMap& default_map, const HashedKey& key) {
    if (const auto* value = override_map.find(key)) {
        return value;
    }
    if (const auto* value = record.find(key)) {
        return value;
    }
    return default_map.find(key);
}

// False when the override map holds the key, or the default map holds it with exactly this
// value.
bool option_storable(const SettingsMap& override_map, const std::string& key,
                     const SettingsMap& default_map, std::string_view value);

// Writes the built-in keys with their built-in values into the map.
void force_builtin_options(StringMap& options);

// The settings options of one published state of the settings record: every lookup through the
// view sees the same stored options. Valid only inside `Options::read_settings`.
class SettingsView {
  public:
    SettingsView(const SettingsMaps& maps, const Config2& record, const OptionIndex& options)
        : maps_(maps), record_(record), options_(options) {}

    // The option through its layers, as `Options::get_option` reads it.
    std::string get_option(std::string_view key) const;
    const Config2& record() const { return record_; }

  private:
    const SettingsMaps& maps_;
    const Config2& record_;
    const OptionIndex& options_;
};

class Options {
  public:
    Options(const SettingsMaps& maps, SettingsRecord& settings, LocalSettingsRecord& local);

    std::string get_option(const std::string& key);
    void set_option(const std::string& key, std::string value);
    // Every settings option some layer holds, with its resolved value.
    StringMap get_options();
    // Replaces the stored settings options as a whole (empty values included).
    void set_options(StringMap options);
    // Calls `f(const SettingsView&)` on one published state of the settings record and returns
    // its result. `f` must not call into the store.
    template <class F>
    decltype(auto) read_settings(F&& f) {
        return settings_.read_with_options(
            [&](const Config2& record, const OptionIndex& options) -> decltype(auto) {
                const SettingsView view(maps_, record, options);
                return std::forward<F>(f)(view);
            });
    }

    std::string get_local_option(const std::string& key);
    void set_local_option(const std::string& key, std::string value);

  private:
    const SettingsMaps& maps_;
    SettingsRecord& settings_;
    LocalSettingsRecord& local_;
};

}  // namespace wmx_common::config
