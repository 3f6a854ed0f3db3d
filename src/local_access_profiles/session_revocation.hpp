// What the service does to the connections of other processes it knows of: the revocation of
// every connection granted through a local access profile.
#pragma once

#include <cstddef>
#include <string_view>

#include "ipc/active_connections.hpp"

namespace tarnwick::local_access_profiles {

// Sends `Close` to every active connection granted through the profile and returns how many
// matched, those whose send failed included; 0 for an empty id. The list's lock is released
// before anything is sent.
std::size_t revoke_local_access_sessions(ipc::ActiveConnections& connections,
                                         std::string_view profile_id);

}  // namespace tarnwick::local_access_profiles
