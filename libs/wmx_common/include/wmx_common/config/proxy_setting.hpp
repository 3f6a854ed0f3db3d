// The proxy setting: the enforced proxy of the override map, else the proxy stored in
// `Config2`, else the default map's proxy. A map holds a proxy when it holds "proxy-url" (even
// empty), with "proxy-username" and "proxy-password" beside it.
//
// Storing keeps `Config2.socks` absent while the proxy equals the default one, and does nothing
// while the override map enforces a proxy.
#pragma once

#include <optional>
#include <string_view>

#include "wmx_common/config/names.hpp"
#include "wmx_common/config/settings_config.hpp"

namespace wmx_common::config {

// The proxy the map holds; nullopt when it lacks "proxy-url".
std::optional<Socks5Server> socks_from_settings(const StringMap& map);

class ProxySetting {
  public:
    ProxySetting(const SettingsMaps& maps, SettingsRecord& settings);

    std::optional<Socks5Server> get_socks();
    // Stores the proxy (nullopt: none) unless it is enforced or needs no storing.
    void set_socks(std::optional<Socks5Server> socks);
    // Whether the default map holds the key with exactly this value.
    bool socks_setting_is_default(std::string_view key, std::string_view value);

  private:
    bool equals_default_proxy(const Socks5Server& socks);

    const SettingsMaps& maps_;
    SettingsRecord& settings_;
};

}  // namespace wmx_common::config
