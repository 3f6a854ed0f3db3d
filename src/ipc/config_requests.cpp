// Configuration requests by name: the `Config` variant's get and set of single items. Names are
// matched byte for byte; a name not listed gets none on a get and nothing at all on a set.
#include <functional>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/app_identity.hpp"
#include "common/text.hpp"
#include "ipc/handler.hpp"
#include "ipc/option_changes.hpp"
#include "ipc/server.hpp"
#include "platform/log.hpp"
#include "rendezvous_mediator.hpp"
#include "wmx_common/config/device_config.hpp"
#include "wmx_common/config/passwords.hpp"

namespace tarnwick::ipc {

namespace {

namespace asio = boost::asio;
using asio::awaitable;
using wmx_common::config::Config;
namespace cfg = wmx_common::config;

using Answer = std::optional<std::string>;
using Getter = std::function<Answer(Subsystems&)>;

std::string yes_no(bool value) {
    return value ? "Y" : "N";
}

const std::unordered_map<std::string_view, Getter>& getters() {
    static const auto* table = new std::unordered_map<std::string_view, Getter>{
        {"id", [](Subsystems&) -> Answer { return Config::get_id(); }},
        {"salt", [](Subsystems&) -> Answer { return Config::get_salt(); }},
        {"hide_cm",
         [](Subsystems&) -> Answer {
             if (!common::is_custom_app_name()) {
                 return std::nullopt;
             }
             return common::format_bool(cfg::hide_cm_allowed());
         }},
        {"unlock-pin", [](Subsystems&) -> Answer { return Config::get_unlock_pin(); }},
        {"fingerprint",
         [](Subsystems&) -> Answer {
             if (!Config::get_key_confirmed()) {
                 return std::nullopt;
             }
             return format_fingerprint(Config::get_key_pair().public_key);
         }},
        {"trusted-devices",
         [](Subsystems&) -> Answer { return Config::get_trusted_devices_json(); }},
        {"voice-call-input", [](Subsystems&) -> Answer { return get_voice_call_input_device(); }},
        {"rendezvous_server",
         [](Subsystems&) -> Answer {
             return fmt::format("{},{}", Config::get_rendezvous_server(),
                                fmt::join(Config::get_rendezvous_servers(), ","));
         }},
        {"temporary-password", [](Subsystems&) -> Answer { return cfg::get_temporary_password(); }},
        // The stored password is never handed out.
        {"permanent-password", [](Subsystems&) -> Answer { return std::string(); }},
        {"local-access-audit",
         [](Subsystems& s) -> Answer { return s.profiles.local_access_audit_json(); }},
        {"rendezvous_servers",
         [](Subsystems&) -> Answer {
             return fmt::format("{}", fmt::join(Config::get_rendezvous_servers(), ","));
         }},
        {"local-access-profiles",
         [](Subsystems& s) -> Answer { return s.profiles.list_local_access_profiles_json(); }},
        {"permanent-password-set",
         [](Subsystems&) -> Answer { return yes_no(Config::has_permanent_password()); }},
        {"permanent-password-is-preset",
         [](Subsystems&) -> Answer { return yes_no(Config::is_permanent_password_preset()); }},
        {"permanent-password-storage-and-salt",
         [](Subsystems&) -> Answer {
             auto [storage, salt] = Config::get_permanent_password_storage_and_salt();
             return storage + "\n" + salt;
         }},
    };
    return *table;
}

void set_id(const std::string& id) {
    if (Config::get_id() == id) {
        return;
    }
    Config::set_id(id);
    Config::set_key_confirmed(false);
    request_server_restart();
}

// The names whose set runs without reply.
const std::unordered_map<std::string_view, std::function<void(const std::string&)>>&
silent_setters() {
    static const auto* table =
        new std::unordered_map<std::string_view, std::function<void(const std::string&)>>{
            {"id", set_id},
            {"salt", [](const std::string& v) { Config::set_salt(v); }},
            {"unlock-pin", [](const std::string& v) { Config::set_unlock_pin(v); }},
            {"voice-call-input", set_voice_call_input_device},
            // A new one replaces the current one; the value sent is not used.
            {"temporary-password", [](const std::string&) { cfg::update_temporary_password(); }},
        };
    return *table;
}

bool set_permanent_password(const std::string& password) {
    if (cfg::permanent_password_change_disabled()) {
        LOG_WARN(kLogTarget, "Changing permanent password is disabled");
        return false;
    }
    Config::set_permanent_password(password);
    return true;
}

bool profile_outcome(const platform::Status& status) {
    if (!status) {
        LOG_WARN(kLogTarget, "Local access profile update rejected: {}", status.error().text);
    }
    return status.ok();
}

// The names whose set is answered "Y" or "N"; nullopt for every other name.
std::optional<bool> answered_set(std::string_view name, const std::string& value, Subsystems& s) {
    if (name == "permanent-password") {
        return set_permanent_password(value);
    }
    if (name == "local-access-profile-upsert") {
        return profile_outcome(s.profiles.upsert_local_access_profile(value));
    }
    if (name == "local-access-profile-delete") {
        return profile_outcome(s.profiles.delete_local_access_profile(value));
    }
    return std::nullopt;
}

awaitable<void> handle_set(IpcConnection& connection, std::string name, const std::string& value,
                           Subsystems& subsystems) {
    const auto& silent = silent_setters();
    if (auto found = silent.find(name); found != silent.end()) {
        found->second(value);
    } else if (auto outcome = answered_set(name, value, subsystems)) {
        Data out = data::Config{{name, yes_no(*outcome)}};
        co_await reply(connection, out);
    } else {
        co_return;
    }
    LOG_INFO(kLogTarget, "{} updated", name);
}

}  // namespace

std::string format_fingerprint(const Bytes& key) {
    std::string text;
    for (std::size_t i = 0; i < key.size(); ++i) {
        if (i > 0 && i % 2 == 0) {
            text += ' ';
        }
        text += fmt::format("{:02x}", key[i]);
    }
    return text;
}

awaitable<void> handle_config(IpcConnection& connection, data::Config request,
                              Subsystems& subsystems) {
    auto& [name, value] = request.value;
    if (value) {
        co_await handle_set(connection, std::move(name), *value, subsystems);
        co_return;
    }
    Answer answer;
    if (auto found = getters().find(name); found != getters().end()) {
        answer = found->second(subsystems);
    }
    Data out = data::Config{{std::move(name), std::move(answer)}};
    co_await reply(connection, out);
}

}  // namespace tarnwick::ipc
