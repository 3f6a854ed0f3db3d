// The proxy layers and the store of a new proxy.
#include "wmx_common/config/proxy_setting.hpp"

namespace wmx_common::config {
namespace {

std::string value_or_empty(const StringMap& map, const std::string& key) {
    const auto it = map.find(key);
    return it != map.end() ? it->second : std::string();
}

}  // namespace

std::optional<Socks5Server> socks_from_settings(const StringMap& map) {
    const auto url = map.find("proxy-url");
    if (url == map.end()) {
        return std::nullopt;
    }
    return Socks5Server{url->second, value_or_empty(map, "proxy-username"),
                        value_or_empty(map, "proxy-password")};
}

ProxySetting::ProxySetting(const SettingsMaps& maps, SettingsRecord& settings)
    : maps_(maps), settings_(settings) {}

// The three layers are read one after the other: the maps never change once the service serves
// requests, and the record's lock is then never held around a map lock in the reverse order.
std::optional<Socks5Server> ProxySetting::get_socks() {
    if (auto enforced = maps_.override_settings.read(socks_from_settings)) {
        return enforced;
    }
    if (auto stored = settings_.get_field(&Config2::socks)) {
        return stored;
    }
    return maps_.default_settings.read(socks_from_settings);
}

void ProxySetting::set_socks(std::optional<Socks5Server> socks) {
    if (maps_.override_settings.get("proxy-url")) {
        return;
    }
    settings_.write([&](Config2& r) {
        if (r.socks == socks) {
            return;
        }
        if (!r.socks && equals_default_proxy(*socks)) {
            return;
        }
        r.socks = std::move(socks);
        settings_.store(r);
    });
}

bool ProxySetting::equals_default_proxy(const Socks5Server& socks) {
    return maps_.default_settings.get("proxy-url").has_value() &&
           socks_setting_is_default("proxy-url", socks.proxy) &&
           socks_setting_is_default("proxy-username", socks.username) &&
           socks_setting_is_default("proxy-password", socks.password);
}

bool ProxySetting::socks_setting_is_default(std::string_view key, std::string_view value) {
    return maps_.default_settings.get(key) == value;
}

}  // namespace wmx_common::config
