// Revocation of a local access profile's connections.
#include "local_access_profiles/session_revocation.hpp"

#include "platform/log.hpp"

namespace tarnwick::local_access_profiles {

namespace {
constexpr std::string_view kRevocationLogTarget = "libtarnwick::server::connection";
}  // namespace

std::size_t revoke_local_access_sessions(ipc::ActiveConnections& connections,
                                         std::string_view profile_id) {
    if (profile_id.empty()) {
        return 0;
    }
    const auto sessions = connections.sessions_of_profile(profile_id);
    for (const auto& sender : sessions.senders) {
        if (auto sent = sender.send(ipc::data::Close{}); !sent) {
            LOG_DEBUG(kRevocationLogTarget, "{}", sent.error().text);
        }
    }
    if (sessions.matched > 0) {
        LOG_INFO(kRevocationLogTarget,
                 "Revoked {} active local access profile session(s): profile_id={}",
                 sessions.matched, profile_id);
    }
    return sessions.matched;
}

}  // namespace tarnwick::local_access_profiles
