// The process-wide list of active connections that requests read (`ACTIVE_CONNECTIONS`): their
// kind, the local access profile each was granted through and its channel of `Data` messages.
//
// A test creates an `ActiveConnections` of its own; the service's instance is created on first
// use and never destroyed. The list's mutex is held for one operation only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/data_channel.hpp"

namespace tarnwick::ipc {

// The kind of connection that `VideoConnCount` counts.
inline constexpr std::uint8_t kVideoConnectionKind = 0;

struct ActiveConnection {
    std::uint8_t kind = kVideoConnectionKind;
    // The local access profile the connection was granted through, if any.
    std::optional<std::string> local_access_profile_id;
    // The connection's channel of `Data` messages, if it has one.
    std::optional<DataSender> sender;
};

class ActiveConnections {
  public:
    static ActiveConnections& global();

    void add(ActiveConnection connection);
    // The records whose kind is `kVideoConnectionKind`.
    std::size_t count_video_connections() const;
    // Copies, in list order, of the senders of the connections granted through this profile
    // (exact comparison), taken under the list's lock; entries without a sender count as none.
    struct ProfileSessions {
        std::size_t matched = 0;
        std::vector<DataSender> senders;
    };
    ProfileSessions sessions_of_profile(std::string_view profile_id) const;

  private:
    mutable std::mutex mutex_;
    std::vector<ActiveConnection> connections_;
};

// `ActiveConnections::global().count_video_connections()`. Nothing in this service adds records,
// so it is 0.
std::size_t count_video_connections();

}  // namespace tarnwick::ipc
