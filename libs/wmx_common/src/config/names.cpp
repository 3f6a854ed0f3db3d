// Application name, organisation id and the option maps, each behind its own lock (the maps'
// lookups excepted, which search the lock-free index).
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
    if (const auto* value = find(HashedKey(key))) {
        return *value;
    }
    return std::nullopt;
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
    const auto it = map_.insert_or_assign(std::move(key), std::move(value)).first;
    index_.set(it->first, it->second);
}

void SettingsMap::replace(StringMap entries) {
    std::unique_lock lock(mutex_);
    index_.replace(entries);
    map_ = std::move(entries);
}

}  // namespace wmx_common::config
