// The stored list of local access profiles: the option "corvex-local-access-profiles-v1" of a
// configuration store, one compact JSON array of at most 16 profiles.
//
// The loader turns the stored text into a clean list: it drops entries with a blank id or name,
// a bad schedule or a verifier that does not open, seals legacy verifiers, and keeps the first
// 16. Only the view's load writes the sealed verifiers back at once; a change stores them with
// its own list, and a refused change writes nothing. It never fails: an unreadable text loads as
// the empty list with an error line at every load, and is left as it is.
//
// Every load-change-store holds `lock()` from before the load until after the store; the loader
// and the store must only run under it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "local_access_profiles/poisoning_mutex.hpp"
#include "local_access_profiles/records.hpp"
#include "platform/result.hpp"
#include "platform/system.hpp"
#include "wmx_common/config/config_store.hpp"

namespace tarnwick::local_access_profiles {

using ProfileList = std::vector<StoredLocalAccessProfile>;

class LocalAccessProfiles {
  public:
    LocalAccessProfiles(wmx_common::config::ConfigStore& store, platform::System& system);

    // The lock that serialises every read-modify-write of the stored list.
    PoisoningMutex& lock() { return lock_; }

    // The caller holds `lock()`. Writes the list back when it sealed a legacy verifier, unless a
    // sealed verifier failed to open (its profile would be lost with the write).
    ProfileList load_local_access_profiles();
    // The caller holds `lock()`. The list for a change: as `load_local_access_profiles`, but it
    // writes nothing, so that a refused change leaves the stored text as it is (the change's own
    // store carries the migration), and nothing when the stored text cannot be read, so that a
    // change does not replace a list it could not read.
    std::optional<ProfileList> load_profiles_for_change();
    // The caller holds `lock()`. Writes the whole list; fails when the option does not read back
    // as the written text (an override or built-in value wins over the stored one).
    platform::Status store_local_access_profiles(const ProfileList& profiles);

    // The list view, "[]" for none and while the lock is poisoned.
    std::string list_local_access_profiles_json();

    // The wall clock in milliseconds since the Unix epoch; 0 before it.
    std::int64_t get_epoch_millis();

  private:
    struct Loaded {
        ProfileList profiles;
        bool migrated = false;            // a legacy verifier was sealed
        bool dropped_unreadable = false;  // a sealed verifier did not open
        bool unparsed = false;            // the stored text is no list
    };
    Loaded load();
    void write_back(const ProfileList& profiles);

    wmx_common::config::ConfigStore& store_;
    platform::System& system_;
    PoisoningMutex lock_;
};

}  // namespace tarnwick::local_access_profiles
