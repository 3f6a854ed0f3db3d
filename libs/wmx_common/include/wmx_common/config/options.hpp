// The layered option lookup.
//
// A settings option resolves, in this order, through the built-in table (its keys never change),
// the override map, the options stored in `Config2`, and the default map; a local option through
// the local override map, the options stored in `LocalConfig` and the local default map. The
// first layer that holds the key wins, an empty value included; a key no layer holds reads as
// "". The setters keep the stored options lean: an overridden key, or a value equal to its
// default, is never stored, and the single-option setters store no empty value.
//
// A lookup hashes the key once for all its layers. It holds only the record's read lock: the
// option maps are searched without one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "wmx_common/config/local_config.hpp"
#include "wmx_common/config/names.hpp"
#include "wmx_common/config/settings_config.hpp"

namespace wmx_common::config {

// The built-in value of the key; nullopt for a key outside the built-in table.
std::optional<std::string_view> get_builtin_option(std::string_view key);

// The value of the first of the three layers that holds the key; nullptr when none does. The
// caller holds the read lock of the record whose options index it passes, and copies the value
// before it lets go of it.
const std::string* lookup_layered(const SettingsMap& override_map, const OptionIndex& record,
                                  const SettingsMap& default_map, const HashedKey& key);

// False when the override map holds the key, or the default map holds it with exactly this
// value.
bool option_storable(const SettingsMap& override_map, const std::string& key,
                     const SettingsMap& default_map, std::string_view value);

// Writes the built-in keys with their built-in values into the map.
void force_builtin_options(StringMap& options);

class Options {
  public:
    Options(const SettingsMaps& maps, SettingsRecord& settings, LocalSettingsRecord& local);

    std::string get_option(const std::string& key);
    void set_option(const std::string& key, std::string value);
    // Every settings option some layer holds, with its resolved value.
    StringMap get_options();
    // Replaces the stored settings options as a whole (empty values included).
    void set_options(StringMap options);

    std::string get_local_option(const std::string& key);
    void set_local_option(const std::string& key, std::string value);

  private:
    const SettingsMaps& maps_;
    SettingsRecord& settings_;
    LocalSettingsRecord& local_;
};

}  // namespace wmx_common::config
