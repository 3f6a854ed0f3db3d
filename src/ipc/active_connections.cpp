// The active-connection list.
#include "ipc/active_connections.hpp"

#include <algorithm>
#include <utility>

namespace tarnwick::ipc {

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

}  // namespace tarnwick::ipc
