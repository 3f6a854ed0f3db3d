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

namespace tarnwick::ipc {

namespace {

namespace asio = boost::asio;
using asio::awaitable;

using Answer = std::optional<std::string>;
using Getter = std::function<Answer(Context&)>;
using Setter = std::function<void(Context&, const std::string&)>;

// Serves gets and sets of named settings through tables of small functions. handle_config takes a
// request without a value as a get, runs the getter and replies, with none for an unknown name. A
// request with a value goes to handle_set, which tries the silent setters first and then the sets
// answered with "Y" or "N". The tables are built on first use and only read after that.
std::string yes_no(bool value) {
    return value ? "Y" : "N";
}

// No space follows the comma, and an empty list gives the empty text.
std::string joined_servers(Context& c) {
    return fmt::format("{}", fmt::join(c.store.rendezvous().get_rendezvous_servers(), ","));
}

// A getter that returns nullopt makes its name look unlisted to the caller, whereas an empty text
// is a real answer. The keys are views, so they must point at text that outlives the table, as the
// literals here do.
const std::unordered_map<std::string_view, Getter>& getters() {
    static const auto* table = new std::unordered_map<std::string_view, Getter>{
        {"id", [](Context& c) -> Answer { return c.store.device().get_id(); }},
        {"salt", [](Context& c) -> Answer { return c.store.passwords().get_salt(); }},
        {"hide_cm",
         [](Context& c) -> Answer {
             // Under a name that is not custom the answer is none rather than "false", so a caller
             // can tell "does not apply" from "not allowed".
             if (!common::is_custom_app_name(common::get_app_name(c.store.names()))) {
                 return std::nullopt;
             }
             return common::format_bool(c.store.passwords().hide_cm_allowed());
         }},
        {"unlock-pin", [](Context& c) -> Answer { return c.store.passwords().get_unlock_pin(); }},
        {"fingerprint",
         [](Context& c) -> Answer {
             // No fingerprint is given for an unconfirmed key. As set_id drops the confirmation, a
             // changed ID makes this answer none until the key is confirmed again.
             if (!c.store.device().get_key_confirmed()) {
                 return std::nullopt;
             }
             return format_fingerprint(c.store.device().get_key_pair().public_key);
         }},
        {"trusted-devices",
         [](Context& c) -> Answer { return c.store.trusted_devices().get_trusted_devices_json(); }},
        {"voice-call-input", [](Context&) -> Answer { return get_voice_call_input_device(); }},
        {"rendezvous_server",
         [](Context& c) -> Answer {
             // The current server comes first and the full list follows, so a server can appear
             // twice: current "a" with the list "a", "b" reads "a,a,b". An empty list leaves a
             // trailing comma.
             return fmt::format("{},{}", c.store.rendezvous().get_rendezvous_server(),
                                joined_servers(c));
         }},
        {"temporary-password",
         [](Context& c) -> Answer { return c.store.passwords().get_temporary_password(); }},
        // The stored password is never handed out.
        {"permanent-password", [](Context&) -> Answer { return std::string(); }},
        {"local-access-audit",
         [](Context& c) -> Answer { return c.subsystems.profiles.local_access_audit_json(); }},
        {"rendezvous_servers", [](Context& c) -> Answer { return joined_servers(c); }},
        {"local-access-profiles",
         [](Context& c) -> Answer {
             return c.subsystems.profiles.list_local_access_profiles_json();
         }},
        {"permanent-password-set",
         [](Context& c) -> Answer { return yes_no(c.store.passwords().has_permanent_password()); }},
        {"permanent-password-is-preset",
         [](Context& c) -> Answer {
             return yes_no(c.store.passwords().is_permanent_password_preset());
         }},
        {"permanent-password-storage-and-salt",
         [](Context& c) -> Answer {
             // Both parts travel as one text with a newline between them; the newline is there
             // even when a part is empty.
             auto [storage, salt] = c.store.passwords().get_permanent_password_storage_and_salt();
             return storage + "\n" + salt;
         }},
    };
    return *table;
}

// A new ID drops the key confirmation and restarts the server connection. An ID the store
// refuses changed nothing, so nothing follows it.
void set_id(Context& c, const std::string& id) {
    auto& device = c.store.device();
    // Setting the ID it already has ends here, so a repeated request neither drops the key
    // confirmation nor restarts the connection.
    if (device.get_id() == id || !device.set_id(id)) {
        return;
    }
    // Cleared before the restart is requested, so that a restarted connection does not find the
    // old confirmation.
    device.set_key_confirmed(false);
    request_server_restart();
}

// The names whose set runs without reply.
const std::unordered_map<std::string_view, Setter>& silent_setters() {
    static const auto* table = new std::unordered_map<std::string_view, Setter>{
        {"id", set_id},
        {"salt", [](Context& c, const std::string& v) { c.store.passwords().set_salt(v); }},
        {"unlock-pin",
         [](Context& c, const std::string& v) { c.store.passwords().set_unlock_pin(v); }},
        {"voice-call-input",
         [](Context&, const std::string& v) { set_voice_call_input_device(v); }},
        // A new one replaces the current one; the value sent is not used.
        {"temporary-password",
         [](Context& c, const std::string&) { c.store.passwords().update_temporary_password(); }},
    };
    return *table;
}

bool set_permanent_password(Context& c, const std::string& password) {
    if (c.store.passwords().permanent_password_change_disabled()) {
        LOG_WARN(kLogTarget, "Changing permanent password is disabled");
        return false;
    }
    c.store.passwords().set_permanent_password(password);
    return true;
}

bool profile_outcome(const platform::Status& status) {
    // The reason for a rejection goes to the log only; the requester sees just "N".
    if (!status) {
        LOG_WARN(kLogTarget, "Local access profile update rejected: {}", status.error().text);
    }
    return status.ok();
}

// The names whose set is answered "Y" or "N"; nullopt for every other name.
std::optional<bool> answered_set(Context& c, std::string_view name, const std::string& value) {
    if (name == "permanent-password") {
        return set_permanent_password(c, value);
    }
    if (name == "local-access-profile-upsert") {
        return profile_outcome(c.subsystems.profiles.upsert_local_access_profile(value));
    }
    if (name == "local-access-profile-delete") {
        return profile_outcome(c.subsystems.profiles.delete_local_access_profile(value));
    }
    // Not the same as false: handle_set answers false with "N" but sends nothing for nullopt.
    return std::nullopt;
}

// The value is a reference into the request held by handle_config, which awaits this call and so
// keeps it alive across the reply.
awaitable<void> handle_set(Context& c, std::string name, const std::string& value) {
    const auto& silent = silent_setters();
    if (auto found = silent.find(name); found != silent.end()) {
        found->second(c, value);
    } else if (auto outcome = answered_set(c, name, value)) {
        // The branch tests whether there is an outcome, not whether it is true, so a refused set
        // is answered as well. The name is copied, not moved, because the log line below still
        // reads it.
        Data out = data::Config{{name, yes_no(*outcome)}};
        co_await reply(c.connection, out);
    } else {
        co_return;
    }
    LOG_INFO(kLogTarget, "{} updated", name);
}

}  // namespace

// Writes two lower-case hex digits per byte and a space before each even index but 0: the bytes 0A
// 1B 2C give "0a1b 2c". An empty key gives the empty text.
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

awaitable<void> handle_config(Context& context, data::Config request) {
    auto& [name, value] = request.value;
    // Presence decides, not content: an empty text is still a set, which is how a value can be set
    // to empty.
    if (value) {
        co_await handle_set(context, std::move(name), *value);
        co_return;
    }
    Answer answer;
    if (auto found = getters().find(name); found != getters().end()) {
        answer = found->second(context);
    }
    Data out = data::Config{{std::move(name), std::move(answer)}};
    co_await reply(context.connection, out);
}

}  // namespace tarnwick::ipc
