// Application name, organisation id and the option maps, each behind its own lock.
#include "wmx_common/config/names.hpp"

#include <mutex>

namespace wmx_common::config {

std::string AppNames::app_name() const {
    std::shared_lock lock(mutex_);
    return app_name_;
}

void AppNames::set_app_name(std::string name) {
    std::unique_lock lock(mutex_);
    app_name_ = std::move(name);
}

std::string AppNames::org_id() const {
    return org_id_;
}

std::optional<std::string> SettingsMap::get(std::string_view key) const {
    std::shared_lock lock(mutex_);
    const auto it = map_.find(std::string(key));
    if (it == map_.end()) {
        return std::nullopt;
    }
    return it->second;
}

bool SettingsMap::is_yes(std::string_view key) const {
    return get(key) == "Y";
}

StringMap SettingsMap::entries() const {
    std::shared_lock lock(mutex_);
    return map_;
}

void SettingsMap::set(std::string key, std::string value) {
    std::unique_lock lock(mutex_);
    map_[std::move(key)] = std::move(value);
}

void SettingsMap::replace(StringMap entries) {
    std::unique_lock lock(mutex_);
    map_ = std::move(entries);
}

}  // namespace wmx_common::config
