// The active-connection list and the options snapshot.
#include "common/registries.hpp"

#include <algorithm>
#include <utility>

#include "wmx_common/config/device_config.hpp"
#include "wmx_common/config/options.hpp"

namespace tarnwick::common {

// Keeps two process-wide stores, each under its own mutex: a connection list that is appended to
// and scanned, and an options map that is loaded once and then only read. The free functions
// forward to one shared instance of each. Results leave as counts or copies, so callers hold no
// reference into guarded data.
ActiveConnections& ActiveConnections::global() {
    static auto* connections = new ActiveConnections();
    return *connections;
}

void ActiveConnections::add(ActiveConnection connection) {
    std::lock_guard lock(mutex_);
    connections_.push_back(std::move(connection));
}

std::size_t ActiveConnections::count_video_connections() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(connections_.begin(), connections_.end(),
                      [](const ActiveConnection& c) { return c.kind == kVideoConnectionKind; }));
}

ActiveConnections::ProfileSessions ActiveConnections::sessions_of_profile(
    std::string_view profile_id) const {
    ProfileSessions sessions;
    std::lock_guard lock(mutex_);
    for (const auto& connection : connections_) {
        if (connection.local_access_profile_id &&
            *connection.local_access_profile_id == profile_id) {
            // Counted before the sender is looked at, so three matching connections, one of them
            // without a sender, give matched 3 and two senders.
            ++sessions.matched;
            if (connection.sender) {
                sessions.senders.push_back(*connection.sender);
            }
        }
    }
    return sessions;
}

std::size_t count_video_connections() {
    return ActiveConnections::global().count_video_connections();
}

UiOptions::UiOptions(BuiltinLookup builtin, OptionsLoader load_options)
    : builtin_(std::move(builtin)), load_options_(std::move(load_options)) {}

std::string UiOptions::get_option(std::string_view key) {
    // Asked on each call and before the lock, so a built-in value also wins once a snapshot
    // exists.
    if (auto value = builtin_(key)) {
        return std::move(*value);
    }
    std::lock_guard lock(mutex_);
    // The load runs under the mutex, so concurrent first calls load once. The loader must not look
    // up an option here itself, as the mutex is not recursive. If it throws, the snapshot stays
    // unset and the next call tries again.
    if (!snapshot_) {
        snapshot_ = load_options_();
    }
    const auto found = snapshot_->find(std::string(key));
    return found == snapshot_->end() ? std::string() : found->second;
}

namespace ui_interface {

std::string get_option(std::string_view key) {
    static auto* options = new UiOptions(
        [](std::string_view k) -> std::optional<std::string> {
            if (auto value = wmx_common::config::get_builtin_option(k)) {
                return std::string(*value);
            }
            return std::nullopt;
        },
        [] { return wmx_common::config::Config::get_options(); });
    return options->get_option(key);
}

}  // namespace ui_interface

}  // namespace tarnwick::common
