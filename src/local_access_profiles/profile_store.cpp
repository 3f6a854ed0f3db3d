// Loading, migrating and storing the profile list, and the list view.
#include "local_access_profiles/profile_store.hpp"

#include <sodium.h>

#include "common/clock.hpp"
#include "local_access_profiles/text_rules.hpp"
#include "platform/log.hpp"
#include "platform/utf8.hpp"
#include "wmx_common/config/passwords.hpp"
#include "wmx_common/json/writer.hpp"
#include "wmx_common/protected_verifier.hpp"

namespace tarnwick::local_access_profiles {

namespace {

// Turns the stored profile text into a usable list and back. `load` parses, filters and seals in
// memory and reports through flags, and its callers decide from those flags whether to write the
// migrated list back through `store_local_access_profiles`. The list view takes the lock itself,
// while the other loaders and the store rely on their caller holding it. Entries dropped while
// loading remain in the option until the next store, which writes only the list it is given.
const std::string& option_key() {
    static const std::string key(wmx_common::config::kLocalAccessProfilesOption);
    return key;
}

}  // namespace

LocalAccessProfiles::LocalAccessProfiles(wmx_common::config::ConfigStore& store,
                                         platform::System& system)
    : store_(store), system_(system) {}

LocalAccessProfiles::Loaded LocalAccessProfiles::load() {
    Loaded loaded;
    const std::string text = store_.options().get_option(option_key());
    // Valid UTF-8 first: the blank test reads characters.
    if (platform::is_valid_utf8(text) && is_blank(text)) {
        return loaded;
    }
    auto parsed = parse_stored_profiles(text);
    if (!parsed) {
        LOG_ERROR(kLogTarget, "Failed to parse local access profiles: {}", parsed.error().text);
        loaded.unparsed = true;
        return loaded;
    }
    wmx_common::ProtectedVerifiers verifiers(store_.device(), store_.machine());
    for (auto& profile : *parsed) {
        // Counts accepted profiles, not entries read, so a dropped entry does not use up a place:
        // of 18 entries with two blank names, 16 are kept.
        if (loaded.profiles.size() == kMaxProfiles) {
            break;
        }
        if (is_blank(profile.id) || is_blank(profile.name)) {
            continue;
        }
        if (profile.schedule && !validate_local_access_schedule(*profile.schedule)) {
            continue;
        }
        // A sealed verifier takes precedence; any `verifier_hex` beside it is not examined. It is
        // opened only to prove that it can be, and the plain result is wiped at once.
        if (!profile.protected_verifier.empty()) {
            auto opened = verifiers.open(profile.id, profile.protected_verifier);
            if (!opened) {
                LOG_WARN(kLogTarget, "Ignoring local access profile {} with an unreadable verifier",
                         profile.id);
                loaded.dropped_unreadable = true;
                continue;
            }
            sodium_memzero(opened->data(), opened->size());
        } else {
            auto legacy = wmx_common::decode_legacy_verifier(profile.verifier_hex);
            if (!legacy) {
                continue;
            }
            auto sealed = verifiers.seal(profile.id, *legacy);
            sodium_memzero(legacy->data(), legacy->size());
            if (sealed) {
                profile.protected_verifier = std::move(*sealed);
                // Emptied so that the writer leaves the member out and the legacy form disappears
                // from the stored text.
                profile.verifier_hex.clear();
                loaded.migrated = true;
            } else {
                // The profile stays in the list with its legacy verifier, and the next load tries
                // to seal it again.
                LOG_WARN(kLogTarget, "Failed to migrate local access verifier for {}: {}",
                         profile.id, sealed.error().text);
            }
        }
        loaded.profiles.push_back(std::move(profile));
    }
    return loaded;
}

// A failure is only logged, since the caller's list in memory is usable either way and a later
// load that still finds legacy verifiers seals them again.
void LocalAccessProfiles::write_back(const ProfileList& profiles) {
    if (auto status = store_local_access_profiles(profiles); !status) {
        LOG_WARN(kLogTarget, "Failed to persist protected local access verifiers: {}",
                 status.error().text);
    }
}

ProfileList LocalAccessProfiles::load_local_access_profiles() {
    Loaded loaded = load();
    // While the machine UUID cannot be read, every verifier sealed under it fails to open; a
    // write-back now would erase those profiles for good on a passing failure.
    if (loaded.migrated && !loaded.dropped_unreadable) {
        write_back(loaded.profiles);
    }
    return std::move(loaded.profiles);
}

std::optional<ProfileList> LocalAccessProfiles::load_profiles_for_change() {
    Loaded loaded = load();
    if (loaded.unparsed) {
        return std::nullopt;
    }
    return std::move(loaded.profiles);
}

platform::Status LocalAccessProfiles::store_local_access_profiles(const ProfileList& profiles) {
    // The writer cannot fail: every text it is given came through the reader, valid UTF-8.
    std::string text = stored_profiles_json(profiles);
    store_.options().set_option(option_key(), text);
    // `set_option` gives no result here, so reading back is how a failed write is noticed.
    if (store_.options().get_option(option_key()) != text) {
        return platform::Error{"Failed to store local access profiles"};
    }
    return {};
}

std::string LocalAccessProfiles::list_local_access_profiles_json() {
    PoisoningMutex::Guard guard(lock_);
    if (guard.poisoned()) {
        return "[]";
    }
    const ProfileList profiles = load_local_access_profiles();
    std::string out;
    wmx_common::json::ArrayWriter array(out);
    for (const auto& profile : profiles) {
        write_profile_view(array.element(), profile_view(profile));
    }
    array.end();
    return out;
}

// Supplies both the creation time and the "now" of the expiry check, so the two share one clock
// and unit.
std::int64_t LocalAccessProfiles::get_epoch_millis() {
    return static_cast<std::int64_t>(common::epoch_millis(system_.now()));
}

}  // namespace tarnwick::local_access_profiles
