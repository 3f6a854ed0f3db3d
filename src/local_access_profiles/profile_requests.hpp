// The changes and views of local access profiles that the product's other processes ask for:
// the upsert and delete of a profile, each audited and revoking the profile's connections, the
// list view and the audit view.
//
// A change holds the profiles lock from its load to its store and releases it before it revokes
// and audits, so the profiles lock, the connection list's lock and the audit lock are never
// held together. Every refusal comes before anything is stored, revoked or audited; its text
// names rules, never a value of the request.
#pragma once

#include <string>
#include <string_view>

#include "ipc/active_connections.hpp"
#include "local_access_profiles/audit_log.hpp"
#include "local_access_profiles/profile_store.hpp"
#include "platform/result.hpp"
#include "wmx_common/config/config_store.hpp"

namespace tarnwick::local_access_profiles {

class LocalAccessProfileRequests {
  public:
    LocalAccessProfileRequests(wmx_common::config::ConfigStore& store,
                               LocalAccessProfiles& profiles, LocalAccessAudit& audit,
                               ipc::ActiveConnections& connections);

    // Creates or changes the profile that the request value describes.
    platform::Status upsert_local_access_profile(std::string_view value);
    // Deletes every profile whose id, trimmed, is the trimmed value, and revokes and records
    // each distinct stored id it removed.
    platform::Status delete_local_access_profile(std::string_view value);
    std::string list_local_access_profiles_json() {
        return profiles_.list_local_access_profiles_json();
    }
    std::string local_access_audit_json() { return audit_.local_access_audit_json(); }

    // A random version-4 UUID text.
    static std::string new_profile_id();

  private:
    struct Change;
    platform::Result<Change> change_profile(const LocalAccessProfileUpsert& request,
                                            std::string_view name);
    platform::Result<std::string> seal_password(const std::string& id, const std::string& password);

    wmx_common::config::ConfigStore& store_;
    LocalAccessProfiles& profiles_;
    LocalAccessAudit& audit_;
    ipc::ActiveConnections& connections_;
};

}  // namespace tarnwick::local_access_profiles
