// The names the configuration paths are built from and the option maps set at start-up.
//
// `AppNames` holds the application name (`APP_NAME`, "Corvex" until the custom client
// configuration names another) and the organisation id (`ORG_ID`, fixed). `SettingsMaps` holds
// the eight option maps that the service core fills once at start-up and that are only read
// afterwards, so their lookups take no lock. Both live inside a `ConfigStore`; the service's one
// store holds the process-wide values.
#pragma once

#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "wmx_common/config/option_index.hpp"

namespace wmx_common::config {

inline constexpr std::string_view kDefaultAppName = "Corvex";
inline constexpr std::string_view kOrgId = "com.corvex";

class AppNames {
  public:
    std::string app_name() const;
    void set_app_name(std::string name);
    std::string org_id() const;

  private:
    mutable std::shared_mutex mutex_;
    std::string app_name_{kDefaultAppName};
    const std::string org_id_{kOrgId};
};

// One option map: text to text, compared byte for byte, behind a reader-writer lock. Its
// lookups search an index beside it that needs no lock; the ordered map behind the lock serves
// whatever reads the entries together.
class SettingsMap {
  public:
    std::optional<std::string> get(std::string_view key) const;
    // The value under the key, found without a lock; it stays valid and unchanged while the map
    // lives. nullptr when the map holds none.
    const std::string* find(const HashedKey& key) const { return index_.find(key); }
    // Whether the key is present with exactly the value "Y".
    bool is_yes(std::string_view key) const;
    StringMap entries() const;
    void set(std::string key, std::string value);
    void replace(StringMap entries);
    // Calls `f` with the entries under the read lock and returns what it returns, so a lookup
    // needs no copy of the key or of the map.
    template <class F>
    decltype(auto) read(F&& f) const {
        std::shared_lock lock(mutex_);
        return std::forward<F>(f)(std::as_const(map_));
    }

  private:
    mutable std::shared_mutex mutex_;
    StringMap map_;
    SharedOptionIndex index_;  // changed under the write lock, searched with none
};

struct SettingsMaps {
    SettingsMap default_settings;
    SettingsMap override_settings;
    SettingsMap default_display_settings;
    SettingsMap override_display_settings;
    SettingsMap default_local_settings;
    SettingsMap override_local_settings;
    SettingsMap preset_settings;
    SettingsMap policy_settings;
};

}  // namespace wmx_common::config
