// Finding, checking and applying the signed custom client configuration.
#include "common/custom_client_config.hpp"

#include <sodium.h>

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "common/custom_settings.hpp"
#include "common/log_target.hpp"
#include "platform/executable_path.hpp"
#include "platform/log.hpp"
#include "platform/utf8.hpp"
#include "wmx_common/config/stored_secrets.hpp"
#include "wmx_common/json/value.hpp"
#include "wmx_common/sodium.hpp"

namespace tarnwick::common {
namespace {

using wmx_common::Bytes;
using wmx_common::json::Value;
using wmx_common::password_security::decode_base64;

// Carries the configuration from file to store in stages, each of which must succeed before the
// next begins. load reads and trims the text; parse has it decoded, verified and read as JSON, and
// only then calls apply, the first step that changes the store. The helpers report failure as an
// error value, which parse logs. apply takes the named members out one by one and treats what
// remains as preset settings.
platform::Error failure(std::string_view text) {
    return platform::Error{std::string(text)};
}

// Checks 1 to 3: the base64 text, the built-in key, the signature. Gives the message bytes.
platform::Result<Bytes> open_signed_message(std::string_view text, std::string_view key_base64) {
    const auto signed_message = decode_base64(text);
    if (!signed_message) {
        return failure("Failed to decode custom client config");
    }
    const auto key = decode_base64(key_base64);
    // libsodium reads a fixed number of key bytes from a bare pointer, so a key of another length
    // must be stopped here.
    if (!key || key->size() != crypto_sign_PUBLICKEYBYTES) {
        return failure("Failed to parse public key of custom client");
    }
    // A shorter input would make the unsigned subtraction below wrap round to a huge buffer size.
    if (signed_message->size() < crypto_sign_BYTES) {
        return failure("Failed to dec custom client config");
    }
    wmx_common::ensure_sodium();
    // The spare byte keeps data() a valid pointer when the input is only a signature: 64 bytes in
    // give a buffer of 1 and a message of 0. The resize below cuts it off again.
    Bytes message(signed_message->size() - crypto_sign_BYTES + 1);  // never empty
    unsigned long long length = 0;
    if (crypto_sign_open(message.data(), &length, signed_message->data(), signed_message->size(),
                         key->data()) != 0) {
        return failure("Failed to dec custom client config");
    }
    message.resize(length);
    return message;
}

// Check 4: the message is one JSON object with nothing but white space after it.
platform::Result<Value::Object> parse_message(const Bytes& message) {
    const std::string_view text(reinterpret_cast<const char*>(message.data()), message.size());
    auto value = wmx_common::json::read_held_value(text);
    if (!value.ok() || value->kind() != Value::Kind::object) {
        return failure("Failed to parse custom client config");
    }
    return std::get<Value::Object>(std::move(value->data()));
}

// The members by name; of a name given twice, the last value counts.
std::map<std::string, Value> by_name(Value::Object members) {
    std::map<std::string, Value> named;
    for (auto& member : members) {
        named[std::move(member.name)] = std::move(member.value);
    }
    return named;
}

// Removes the member as it hands it out, so that apply's last loop does not meet it again.
std::optional<Value> take(std::map<std::string, Value>& members, const std::string& name) {
    auto node = members.extract(name);
    if (node.empty()) {
        return std::nullopt;
    }
    return std::move(node.mapped());
}

// The app name names folders under /tmp and under the home folder: an empty name, "." or "..",
// or one holding "/" or NUL would point them at those folders themselves or elsewhere.
bool is_usable_app_name(std::string_view name) {
    // The length is given because a plain literal would end at the NUL and leave that character
    // unchecked.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

}  // namespace

std::filesystem::path custom_client_config_path(const std::filesystem::path& executable_dir) {
    return executable_dir / ".." / "Resources" / "custom.txt";
}

// The store is held by reference and must outlive this object, while the key text is copied.
CustomClientConfig::CustomClientConfig(wmx_common::config::ConfigStore& store,
                                       std::string_view public_key_base64)
    : store_(store), public_key_base64_(public_key_base64) {}

void CustomClientConfig::load(const std::filesystem::path& executable_dir) {
    // An empty folder would yield a relative path, looked up from the current working directory.
    if (executable_dir.empty()) {
        return;
    }
    const auto path = custom_client_config_path(executable_dir);
    auto& files = store_.files();
    const auto status = files.fs().stat(path.native());
    if (!status.ok() || !status->is_regular()) {
        return;
    }
    const auto text = files.read_config_text(path);
    if (!text.ok()) {
        LOG_ERROR(kCommonLogTarget, "Failed to read custom client config");
        return;
    }
    parse(platform::trim_unicode_white_space(text.value()));
}

void CustomClientConfig::parse(std::string_view text) {
    const auto message = open_signed_message(text, public_key_base64_);
    if (!message.ok()) {
        LOG_ERROR(kCommonLogTarget, "{}", message.error().text);
        return;
    }
    auto members = parse_message(*message);
    if (!members.ok()) {
        LOG_ERROR(kCommonLogTarget, "{}", members.error().text);
        return;
    }
    apply(std::move(members.value()));
}

void CustomClientConfig::apply(Value::Object object) {
    auto members = by_name(std::move(object));
    // Taken out even if the name is then refused, so an unusable app name does not end up among
    // the preset settings.
    if (auto name = take(members, "app-name")) {
        apply_app_name(*name);
    }
    const SettingLookupTables tables = build_setting_lookup_tables();
    if (const auto settings = take(members, "default-settings")) {
        apply_custom_settings(*settings, tables, false, store_.settings());
    }
    // Both objects write the same policy map, so this order lets the override win: "hide-tray"
    // given as "N" in the defaults and "Y" here ends as "Y".
    if (const auto settings = take(members, "override-settings")) {
        apply_custom_settings(*settings, tables, true, store_.settings());
    }
    for (auto& [name, value] : members) {
        // Members that hold anything but text are skipped without a log entry.
        if (auto* text = std::get_if<std::string>(&value.data())) {
            store_.settings().preset_settings.set(name, std::move(*text));
        }
    }
}

void CustomClientConfig::apply_app_name(Value& value) {
    auto* name = std::get_if<std::string>(&value.data());
    if (name == nullptr) {
        return;
    }
    if (!is_usable_app_name(*name)) {
        // The debug format quotes and escapes the name, so control characters in it cannot break
        // up the log line.
        LOG_WARN(kCommonLogTarget, "Refused app-name of custom client config: {:?}", *name);
        return;
    }
    store_.names().set_app_name(std::move(*name));
}

void load_custom_client_config() {
    const auto executable = platform::executable_path();
    if (!executable.ok()) {
        return;
    }
    CustomClientConfig(wmx_common::config::ConfigStore::global()).load(executable->parent_path());
}

}  // namespace tarnwick::common
