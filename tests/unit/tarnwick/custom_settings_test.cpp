// Routing of the custom configuration's settings objects into the option maps by key category.
#include "common/custom_settings.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <span>
#include <string>

namespace {

using tarnwick::common::apply_custom_settings;
using tarnwick::common::build_setting_lookup_tables;
using wmx_common::config::SettingsMaps;
using wmx_common::config::StringMap;

// The non-empty maps by name.
std::map<std::string, StringMap> contents(const SettingsMaps& maps) {
    // Pairs each map with the short name that the expected results use. A map missing from this
    // list would go unchecked in every routing case.
    const std::pair<const char*, const wmx_common::config::SettingsMap*> named[] = {
        {"default", &maps.default_settings},
        {"override", &maps.override_settings},
        {"default_display", &maps.default_display_settings},
        {"override_display", &maps.override_display_settings},
        {"default_local", &maps.default_local_settings},
        {"override_local", &maps.override_local_settings},
        {"preset", &maps.preset_settings},
        {"policy", &maps.policy_settings},
    };
    std::map<std::string, StringMap> out;
    for (const auto& [name, map] : named) {
        // entries is a local copy, so moving it into the result leaves the settings map unchanged.
        // Empty maps are left out, which lets a case name only the maps it expects to be reached.
        if (auto entries = map->entries(); !entries.empty()) {
            out.emplace(name, std::move(entries));
        }
    }
    return out;
}

// Malformed JSON in a test case records a failure and goes on with a default value, so the value
// of a failed result is never read.
wmx_common::json::Value json(std::string_view text) {
    auto value = wmx_common::json::read_held_value(text);
    EXPECT_TRUE(value.ok()) << text;
    return value.ok() ? std::move(value.value()) : wmx_common::json::Value{};
}

std::map<std::string, StringMap> routed(std::string_view settings, bool is_override) {
    // Fresh maps for each call, so the result shows the effect of this one settings object.
    SettingsMaps maps;
    apply_custom_settings(json(settings), build_setting_lookup_tables(), is_override, maps);
    return contents(maps);
}

// The same entries in the four maps that an unknown name reaches.
std::map<std::string, StringMap> everywhere(bool is_override, const StringMap& entries) {
    // An unknown name goes to the display, local and general maps of its own side and to the
    // policy map, which both sides share.
    if (is_override) {
        return {{"override_display", entries},
                {"override_local", entries},
                {"override", entries},
                {"policy", entries}};
    }
    return {{"default_display", entries},
            {"default_local", entries},
            {"default", entries},
            {"policy", entries}};
}

// One row of the table: settings is the JSON text to route, and expected must list each map that
// ends up non-empty, because the comparison covers them all.
struct RoutingCase {
    const char* name;
    const char* settings;
    bool is_override;
    std::map<std::string, StringMap> expected;
};

// GoogleTest finds this overload through the namespace of RoutingCase, so it has to stay beside
// it. Failures then show the name of the case.
void PrintTo(const RoutingCase& c, std::ostream* os) {
    *os << c.name;
}

class SettingsRouting : public ::testing::TestWithParam<RoutingCase> {};

TEST_P(SettingsRouting, LandsInTheMapsOfItsCategory) {
    const auto& c = GetParam();
    EXPECT_EQ(routed(c.settings, c.is_override), c.expected) << c.settings;
}

// A name is looked up as written among the hyphen forms, and the stored key takes the spelling of
// the table. So view-only is found and lands as view_only in the display map alone. view_only
// itself is not found, counts as unknown, and is written in both its underscore and its hyphen
// form to the four maps of everywhere(). The side chosen by is_override matters for display, local
// and general keys, but not for policy keys.
const RoutingCase kRoutingCases[] = {
    {"display_key_in_hyphen_form",
     R"({"view-only":"Y"})",
     false,
     {{"default_display", {{"view_only", "Y"}}}}},
    {"display_key_as_written_is_no_table_key", R"({"view_only":"Y"})", false,
     everywhere(false, {{"view_only", "Y"}, {"view-only", "Y"}})},
    {"display_key_with_hyphens_in_override",
     R"({"show-remote-cursor":"N"})",
     true,
     {{"override_display", {{"show_remote_cursor", "N"}}}}},
    {"general_key_in_override",
     R"({"enable-keyboard":"N"})",
     true,
     {{"override", {{"enable-keyboard", "N"}}}}},
    {"general_key_with_underscores", R"({"enable_keyboard":"N"})", false,
     everywhere(false, {{"enable_keyboard", "N"}, {"enable-keyboard", "N"}})},
    {"policy_key_from_default", R"({"hide-tray":"Y"})", false, {{"policy", {{"hide-tray", "Y"}}}}},
    {"policy_key_from_override", R"({"hide-tray":"Y"})", true, {{"policy", {{"hide-tray", "Y"}}}}},
    {"touch_mode_is_a_display_key",
     R"({"touch-mode":"Y"})",
     false,
     {{"default_display", {{"touch-mode", "Y"}}}}},
    {"local_key_in_mixed_case",
     R"({"hideAbTagsPanel":"Y"})",
     false,
     {{"default_local", {{"hideAbTagsPanel", "Y"}}}}},
    {"local_key_of_the_core_http_client",
     R"({"use-core-http-client":"Y"})",
     true,
     {{"override_local", {{"use-core-http-client", "Y"}}}}},
    {"case_counts", R"({"HIDE-TRAY":"Y"})", false,
     everywhere(false, {{"HIDE-TRAY", "Y"}, {"HIDE_TRAY", "Y"}})},
    {"unknown_name_with_both_separators", R"({"my_new-key":"1"})", true,
     everywhere(true, {{"my_new_key", "1"}, {"my-new-key", "1"}})},
    {"unknown_name_without_separators", R"({"plain":"v"})", false,
     everywhere(false, {{"plain", "v"}})},
    {"values_that_are_not_texts_are_skipped",
     R"({"theme":1,"lang":"fr","avatar":null,"key":true,"x":[],"y":{}})",
     false,
     {{"default_local", {{"lang", "fr"}}}}},
    // view-only comes first in byte order; view_only, of no table, then replaces its entry.
    {"byte_order_decides_which_write_wins", R"({"view_only":"Y","view-only":"N"})", false,
     everywhere(false, {{"view_only", "Y"}, {"view-only", "Y"}})},
    {"repeated_name_keeps_its_last_value",
     R"({"lang":"a","lang":"b"})",
     false,
     {{"default_local", {{"lang", "b"}}}}},
    {"repeated_name_whose_last_value_is_no_text", R"({"lang":"a","lang":1})", false, {}},
    {"values_are_kept_unchanged",
     R"({"proxy-url":" socks5://h:1 \u00e9"})",
     false,
     {{"default", {{"proxy-url", " socks5://h:1 \u00e9"}}}}},
    {"empty_object", "{}", false, {}},
    {"text_instead_of_object", R"("view-only")", false, {}},
    {"array_instead_of_object", R"([["view-only","Y"]])", true, {}},
    {"null_instead_of_object", "null", false, {}},
};

// The case names become part of the test names, so they must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, SettingsRouting, ::testing::ValuesIn(kRoutingCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(SettingsRouting, AnEntryReplacesOneOfTheSameKey) {
    SettingsMaps maps;
    const auto tables = build_setting_lookup_tables();
    // Sets an older value first, so the check below can tell replacing from keeping the existing
    // entry.
    maps.policy_settings.set("hide-tray", "N");
    apply_custom_settings(json(R"({"hide-tray":"Y"})"), tables, true, maps);
    EXPECT_EQ(maps.policy_settings.entries(), (StringMap{{"hide-tray", "Y"}}));
}

TEST(SettingLookupTables, HoldEveryKeyOnceUnderItsHyphenForm) {
    const auto tables = build_setting_lookup_tables();
    // Holds the lookups by reference, which is fine because tables lives until the end of the
    // test. Each lookup is paired with the key list it should cover.
    const std::pair<const tarnwick::common::SettingLookup&, std::span<const std::string_view>>
        tables_and_keys[] = {
            {tables.display, tarnwick::common::kDisplaySettingKeys},
            {tables.local, tarnwick::common::kLocalSettingKeys},
            {tables.general, tarnwick::common::kGeneralSettingKeys},
            {tables.policy, tarnwick::common::kPolicySettingKeys},
        };
    for (const auto& [lookup, keys] : tables_and_keys) {
        EXPECT_EQ(lookup.size(), keys.size());  // no two keys share a hyphen form
        for (const std::string_view key : keys) {
            std::string hyphen(key);
            // Builds the expected lookup key, for example view-only from view_only. A key without
            // underscores stays as it is.
            std::replace(hyphen.begin(), hyphen.end(), '_', '-');
            // Must be fatal, since at() on the next line would throw for a missing key.
            ASSERT_EQ(lookup.count(hyphen), 1u) << key;
            // The lookup leads back to the original spelling, which is the one the routing stores.
            EXPECT_EQ(lookup.at(hyphen), key);
        }
    }
}

}  // namespace
