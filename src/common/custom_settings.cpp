// Routing of the custom client configuration's settings objects into the option maps by the
// category of each key.
#include "common/custom_settings.hpp"

#include <algorithm>
#include <map>
#include <span>
#include <utility>

namespace tarnwick::common {
namespace {

using wmx_common::config::SettingsMap;
using wmx_common::config::SettingsMaps;
using wmx_common::json::Value;

// The maps one settings object writes: those its flag chooses, and the policy map.
struct CategoryMaps {
    SettingsMap& display;
    SettingsMap& local;
    SettingsMap& general;
    SettingsMap& policy;
};

CategoryMaps maps_for(SettingsMaps& maps, bool is_override) {
    if (is_override) {
        return {maps.override_display_settings, maps.override_local_settings,
                maps.override_settings, maps.policy_settings};
    }
    return {maps.default_display_settings, maps.default_local_settings, maps.default_settings,
            maps.policy_settings};
}

std::string replaced(std::string_view text, char from, char to) {
    std::string out(text);
    std::replace(out.begin(), out.end(), from, to);
    return out;
}

SettingLookup lookup_of(std::span<const std::string_view> keys) {
    SettingLookup lookup;
    for (const std::string_view key : keys) {
        lookup.emplace(replaced(key, '_', '-'), key);
    }
    return lookup;
}

// The text members by name in ascending byte order; a repeated name keeps its last value.
std::map<std::string_view, const std::string*> text_members(const Value::Object& members) {
    std::map<std::string_view, const Value*> last;
    for (const auto& member : members) {
        last[member.name] = &member.value;
    }
    std::map<std::string_view, const std::string*> texts;
    for (const auto& [name, value] : last) {
        if (const auto* text = std::get_if<std::string>(&value->data())) {
            texts.emplace(name, text);
        }
    }
    return texts;
}

// Stores the value under the canonical key in the map of the first category whose table holds
// the name; false when none does.
bool route_known(std::string_view name, const std::string& value, const SettingLookupTables& tables,
                 const CategoryMaps& maps) {
    const std::pair<const SettingLookup&, SettingsMap&> categories[] = {
        {tables.display, maps.display},
        {tables.local, maps.local},
        {tables.general, maps.general},
        {tables.policy, maps.policy},
    };
    for (const auto& [lookup, map] : categories) {
        const auto found = lookup.find(std::string(name));
        if (found != lookup.end()) {
            map.set(std::string(found->second), value);
            return true;
        }
    }
    return false;
}

// A name of no table: every category gets it under its underscore and its hyphen form.
void route_unknown(std::string_view name, const std::string& value, const CategoryMaps& maps) {
    const std::string hyphen = replaced(name, '_', '-');
    const std::string underscore = replaced(hyphen, '-', '_');
    for (SettingsMap* map : {&maps.display, &maps.local, &maps.general, &maps.policy}) {
        map->set(underscore, value);
        map->set(hyphen, value);
    }
}

}  // namespace

SettingLookupTables build_setting_lookup_tables() {
    return {lookup_of(kDisplaySettingKeys), lookup_of(kLocalSettingKeys),
            lookup_of(kGeneralSettingKeys), lookup_of(kPolicySettingKeys)};
}

void apply_custom_settings(const Value& settings, const SettingLookupTables& tables,
                           bool is_override, SettingsMaps& maps) {
    const auto* members = std::get_if<Value::Object>(&settings.data());
    if (members == nullptr) {
        return;
    }
    const CategoryMaps targets = maps_for(maps, is_override);
    for (const auto& [name, value] : text_members(*members)) {
        if (!route_known(name, *value, tables, targets)) {
            route_unknown(name, *value, targets);
        }
    }
}

}  // namespace tarnwick::common
