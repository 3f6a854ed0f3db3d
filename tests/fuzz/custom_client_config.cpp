// Fuzz target for the custom client configuration: the text of "custom.txt" through the base64
// step, the signature check, the JSON reader and the settings it applies.
//
// Input layout: one control byte, then the body. Bits 0-1 of the control byte say what the body
// is:
//   0: the text itself;
//   1: the signed message (signature, then message), which the target writes in base64;
//   2: the JSON message, which the target signs with the test key and writes in base64;
//   3: as 2, with the first two bytes of the body picking one bit of the signed message to flip
//      (the message being the rest), so the signature must fail.
// Bit 2: the text goes through the file, written as Resources/custom.txt with white space around
// it and loaded from beside bin/, instead of being handed to the parser directly.
//
// Each input gets a store of its own. What the store holds afterwards is checked against the
// text, opened here with libsodium: nothing changes unless the text is base64 of a message that
// opens under the test key and is a JSON object. Then the app name is the last "app-name" text
// when it is a usable folder name, the preset map holds exactly the other members with a text
// value, and each of the default (override) maps holds only entries that a text member of
// "default-settings" ("override-settings") of the same name in hyphen form gave, each such member
// leaving one; the policy map may take from both.
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/custom_client_config.hpp"
#include "fuzz_check.hpp"
#include "fuzz_store.hpp"
#include "platform/utf8.hpp"
#include "support/custom_config_signing.hpp"
#include "wmx_common/json/value.hpp"

namespace {

using fuzz_support::check;
using wmx_common::config::SettingsMaps;
using wmx_common::config::StringMap;
using wmx_common::json::Value;
using Bytes = std::vector<unsigned char>;

const test_support::SigningKey& test_key() {
    static const auto* key = [] {
        const auto seed = test_support::read_key_seed(CORVEX_TEST_KEY_SEED_FILE);
        check(seed.has_value());
        return new test_support::SigningKey(*seed);
    }();
    return *key;
}

// The message a text holds when it is strict base64 of a message signed with the test key.
std::optional<std::string> open_text(std::string_view text) {
    Bytes signed_message(text.size() + 1);
    std::size_t length = 0;
    if (sodium_base642bin(signed_message.data(), signed_message.size(), text.data(), text.size(),
                          nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        length < crypto_sign_BYTES) {
        return std::nullopt;
    }
    std::string message(length, '\0');
    unsigned long long message_length = 0;
    if (crypto_sign_open(reinterpret_cast<unsigned char*>(message.data()), &message_length,
                         signed_message.data(), length, test_key().public_key.data()) != 0) {
        return std::nullopt;
    }
    message.resize(message_length);
    return message;
}

std::string hyphen_form(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        c = c == '_' ? '-' : c;
    }
    return out;
}

// The text members of a settings object by hyphen form: the values that may land under a key
// of that form. Empty for a value that is not an object.
std::map<std::string, std::set<std::string>> settings_by_hyphen_form(const Value* settings) {
    std::map<std::string, std::set<std::string>> out;
    if (settings == nullptr) {
        return out;
    }
    const auto* members = std::get_if<Value::Object>(&settings->data());
    if (members == nullptr) {
        return out;
    }
    std::map<std::string, const Value*> last;
    for (const auto& member : *members) {
        last[member.name] = &member.value;
    }
    for (const auto& [name, value] : last) {
        if (const auto* text = std::get_if<std::string>(&value->data())) {
            out[hyphen_form(name)].insert(*text);
        }
    }
    return out;
}

using Allowed = std::map<std::string, std::set<std::string>>;

// Every entry of the maps came from an allowed member of its hyphen form.
void check_entries_from(const std::vector<StringMap>& maps, const Allowed& allowed) {
    for (const auto& map : maps) {
        for (const auto& [key, value] : map) {
            const auto found = allowed.find(hyphen_form(key));
            check(found != allowed.end() && found->second.count(value) == 1);
        }
    }
}

// Every allowed member left an entry of its hyphen form in one of the maps.
void check_members_landed(const std::vector<StringMap>& maps, const Allowed& members) {
    std::set<std::string> forms;
    for (const auto& map : maps) {
        for (const auto& entry : map) {
            forms.insert(hyphen_form(entry.first));
        }
    }
    for (const auto& member : members) {
        check(forms.count(member.first) == 1);
    }
}

bool is_usable_app_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

void check_nothing_applied(wmx_common::config::ConfigStore& store) {
    check(store.names().app_name() == wmx_common::config::kDefaultAppName);
    const SettingsMaps& maps = store.settings();
    for (const auto* map :
         {&maps.default_settings, &maps.override_settings, &maps.default_display_settings,
          &maps.override_display_settings, &maps.default_local_settings,
          &maps.override_local_settings, &maps.preset_settings, &maps.policy_settings}) {
        check(map->entries().empty());
    }
}

void check_applied(wmx_common::config::ConfigStore& store, std::string_view message) {
    auto document = wmx_common::json::read_held_value(message);
    if (!document.ok() || document->kind() != Value::Kind::object) {
        check_nothing_applied(store);
        return;
    }
    std::map<std::string, const Value*> members;
    for (const auto& member : std::get<Value::Object>(document->data())) {
        members[member.name] = &member.value;
    }
    auto take = [&](const std::string& name) -> const Value* {
        const auto found = members.find(name);
        if (found == members.end()) {
            return nullptr;
        }
        const Value* value = found->second;
        members.erase(found);
        return value;
    };

    const Value* app_name = take("app-name");
    const auto* name_text = app_name ? std::get_if<std::string>(&app_name->data()) : nullptr;
    const std::string expected_name = name_text && is_usable_app_name(*name_text)
                                          ? *name_text
                                          : std::string(wmx_common::config::kDefaultAppName);
    check(store.names().app_name() == expected_name);

    const auto defaults = settings_by_hyphen_form(take("default-settings"));
    const auto overrides = settings_by_hyphen_form(take("override-settings"));
    const SettingsMaps& maps = store.settings();
    const std::vector<StringMap> default_maps = {maps.default_settings.entries(),
                                                 maps.default_display_settings.entries(),
                                                 maps.default_local_settings.entries()};
    const std::vector<StringMap> override_maps = {maps.override_settings.entries(),
                                                  maps.override_display_settings.entries(),
                                                  maps.override_local_settings.entries()};
    const std::vector<StringMap> policy = {maps.policy_settings.entries()};
    Allowed either = defaults;
    for (const auto& [form, values] : overrides) {
        either[form].insert(values.begin(), values.end());
    }
    check_entries_from(default_maps, defaults);
    check_entries_from(override_maps, overrides);
    check_entries_from(policy, either);
    auto with_policy = [&](std::vector<StringMap> list) {
        list.push_back(policy.front());
        return list;
    };
    check_members_landed(with_policy(default_maps), defaults);
    check_members_landed(with_policy(override_maps), overrides);

    StringMap presets;
    for (const auto& [name, value] : members) {
        if (const auto* text = std::get_if<std::string>(&value->data())) {
            presets.emplace(name, *text);
        }
    }
    check(maps.preset_settings.entries() == presets);
}

std::string signed_text(const Bytes& signed_message) {
    return test_support::to_base64(signed_message.data(), signed_message.size());
}

void write_file(const std::filesystem::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    check(out.good());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::uint8_t control = data[0];
    std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string text;
    switch (control & 3) {
        case 0:
            text = body;
            break;
        case 1:
            text = signed_text(Bytes(body.begin(), body.end()));
            break;
        case 2:
            text = test_key().sign(body);
            break;
        default: {
            if (body.size() < 2) {
                return 0;
            }
            const std::size_t pick = std::uint8_t(body[0]) | std::size_t{std::uint8_t(body[1])}
                                                                 << 8;
            auto signed_message = test_key().signed_message(body.substr(2));
            const std::size_t bit = pick % (8 * signed_message.size());
            signed_message[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
            text = signed_text(signed_message);
            check(!open_text(text).has_value());
            break;
        }
    }

    fuzz_support::FreshStore fresh("custom");
    tarnwick::common::CustomClientConfig config(*fresh.store, test_key().public_key_base64());
    // What the parser is given: the file's text is taken when it is UTF-8, trimmed.
    std::optional<std::string> parsed = text;
    if (control & 4) {
        parsed.reset();
        if (platform::is_valid_utf8(text)) {
            parsed = std::string(platform::trim_unicode_white_space(text));
        }
        const auto resources = fresh.home() / "Resources";
        std::filesystem::create_directories(resources);
        std::filesystem::create_directories(fresh.home() / "bin");
        write_file(resources / "custom.txt", " \t" + text + "\r\n");
        config.load(fresh.home() / "bin");
    } else {
        config.parse(text);
    }

    if (const auto message = parsed ? open_text(*parsed) : std::nullopt) {
        check_applied(*fresh.store, *message);
    } else {
        check_nothing_applied(*fresh.store);
    }
    return 0;
}
