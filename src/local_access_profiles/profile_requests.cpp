// Upsert and delete of local access profiles, with their rules, revocation and audit events.
#include "local_access_profiles/profile_requests.hpp"

#include <sodium.h>

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "common/ids.hpp"
#include "local_access_profiles/session_revocation.hpp"
#include "local_access_profiles/text_rules.hpp"
#include "platform/utf8.hpp"
#include "wmx_common/config/stored_secrets.hpp"
#include "wmx_common/protected_verifier.hpp"

namespace tarnwick::local_access_profiles {

namespace {

// Applies create, change and delete requests to the stored profile list. An upsert parses the
// request and checks its name, then `change_profile` loads the list under the profiles lock,
// checks the other rules, builds a complete record and stores the whole list. The `Change` it
// returns carries what is needed once the lock is released: ending the profile's sessions and
// writing the audit event. A delete takes the same path with a copy of the removed record. A
// refusal or failed store returns early, so sessions end and events are written only for a stored
// change.
constexpr std::size_t kMaxNameChars = 64;
constexpr std::string_view kStorageUnavailable = "Local access profile storage is unavailable";

platform::Error failure(std::string_view text) {
    return platform::Error{std::string(text)};
}

// A view onto the text's own bytes, with no copy, so the result is valid only as long as the text
// it was made from.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// At least 8 characters, a numeric one, a lower-case one and an upper-case one.
bool meets_password_rule(std::string_view password) {
    // Counts characters, not bytes: "Pässwör1" takes 10 bytes but has 8 characters and passes,
    // while "Passwo1" has 7 and fails.
    std::size_t count = 0;
    bool numeric = false, lower = false, upper = false;
    while (!password.empty()) {
        const auto c = platform::decode_utf8(password);
        numeric = numeric || is_numeric_char(c.value);
        lower = lower || is_lowercase_char(c.value);
        upper = upper || is_uppercase_char(c.value);
        ++count;
        password.remove_prefix(c.length);
    }
    return count >= 8 && numeric && lower && upper;
}

platform::Result<LocalAccessPermissions> checked_permissions(
    const LocalAccessProfileUpsert& request) {
    // Absent permissions mean the scope's defaults, for an existing profile too: a change that
    // omits them resets custom permissions instead of keeping them.
    if (!request.permissions) {
        return default_permissions_for_scope(request.scope);
    }
    const LocalAccessPermissions& p = *request.permissions;
    // Screen access splits profiles into two kinds. With it, the one combination refused is
    // `block_input` without `keyboard`. Without it, flags that belong to a remote session are
    // refused and at least one of the five others must be set: camera alone passes, camera with
    // audio does not, and no flag at all gets the last message.
    if (p.screen) {
        if (p.block_input && !p.keyboard) {
            return failure("Keyboard control is required to block local input");
        }
    } else if (p.keyboard || p.clipboard || p.audio || p.restart || p.recording || p.block_input) {
        return failure("Screen access is required for remote-session permissions");
    } else if (!(p.file_upload || p.file_download || p.terminal || p.port_forward || p.camera)) {
        return failure("At least one access permission is required");
    }
    return p;
}

// Zero passes both tests whatever the clock says. Any other value must lie strictly after `now`:
// with `now` at 1000, 1001 is accepted and 1000 is refused.
platform::Status check_expiry(std::int64_t expires_at, std::int64_t now) {
    if (expires_at < 0) {
        return failure("Profile expiration must not be negative");
    }
    if (expires_at > 0 && now >= expires_at) {
        return failure("Profile expiration must be in the future");
    }
    return {};
}

// Ids are compared trimmed: a stored id with white space around it can still be named.
auto same_id(std::string_view wanted) {
    return [wanted](const StoredLocalAccessProfile& p) { return trim_text(p.id) == wanted; };
}

// The order of the tests decides the name: a profile created disabled is "profile_created", and a
// change that both renames and enables a profile is "profile_enabled". "profile_updated" remains
// for changes that leave the enabled state alone.
std::string_view action_of(bool existed, bool was_enabled, bool enabled) {
    if (!existed) {
        return "profile_created";
    }
    if (was_enabled != enabled) {
        return enabled ? "profile_enabled" : "profile_disabled";
    }
    return "profile_updated";
}

}  // namespace

// What a stored change leaves for its revocation and audit event.
struct LocalAccessProfileRequests::Change {
    // The record as stored. Its id, not the one in the request, is used to end sessions and to
    // audit.
    StoredLocalAccessProfile profile;
    bool existed = false;
    // Carries meaning only when `existed` is true; `action_of` does not look at it otherwise.
    bool was_enabled = false;
};

LocalAccessProfileRequests::LocalAccessProfileRequests(wmx_common::config::ConfigStore& store,
                                                       LocalAccessProfiles& profiles,
                                                       LocalAccessAudit& audit,
                                                       ipc::ActiveConnections& connections)
    : store_(store), profiles_(profiles), audit_(audit), connections_(connections) {}

std::string LocalAccessProfileRequests::new_profile_id() {
    return common::uuid_to_string(common::new_v4_uuid());
}

// Hashes the password with the store's salt and seals the result under the profile id. The loader
// opens it with the stored id, so the caller must pass exactly the id that will be stored.
platform::Result<std::string> LocalAccessProfileRequests::seal_password(
    const std::string& id, const std::string& password) {
    const std::string salt = store_.passwords().get_salt();
    // A verifier made with no salt would stop matching once a salt is made.
    if (salt.empty()) {
        return failure("Password salt is unavailable");
    }
    wmx_common::Verifier verifier =
        wmx_common::password_security::hash_with_salt(bytes_of(password), bytes_of(salt));
    auto sealed =
        wmx_common::ProtectedVerifiers(store_.device(), store_.machine()).seal(id, verifier);
    // Wipes the plain verifier whether or not sealing worked; `sodium_memzero` is used because a
    // plain clearing of a dying variable may be optimised away.
    sodium_memzero(verifier.data(), verifier.size());
    return sealed;
}

platform::Result<LocalAccessProfileRequests::Change> LocalAccessProfileRequests::change_profile(
    const LocalAccessProfileUpsert& request, std::string_view name) {
    PoisoningMutex::Guard guard(profiles_.lock());
    if (guard.poisoned()) {
        return failure(kStorageUnavailable);
    }
    // A stored text that cannot be read is kept, not replaced by a list of this one profile.
    auto loaded = profiles_.load_profiles_for_change();
    if (!loaded) {
        return failure(kStorageUnavailable);
    }
    ProfileList& list = *loaded;
    const std::string_view wanted = trim_text(request.id);
    const auto target =
        wanted.empty() ? list.end() : std::find_if(list.begin(), list.end(), same_id(wanted));
    const bool existed = target != list.end();
    if (!existed && list.size() >= kMaxProfiles) {
        return platform::Error{
            fmt::format("No more than {} local access profiles are allowed", kMaxProfiles)};
    }
    if (!existed && request.password.empty()) {
        return failure("Password is required for a new local access profile");
    }
    if (!request.password.empty() && !meets_password_rule(request.password)) {
        return failure(
            "Password must contain at least 8 characters, a number, and upper/lower case "
            "letters");
    }
    auto permissions = checked_permissions(request);
    if (!permissions) {
        return permissions.take_error();
    }
    const std::int64_t now = profiles_.get_epoch_millis();
    if (auto expiry = check_expiry(request.expires_at, now); !expiry) {
        return expiry.take_error();
    }
    if (request.schedule) {
        if (auto valid = validate_local_access_schedule(*request.schedule); !valid) {
            return valid.take_error();
        }
    }
    Change change;
    change.existed = existed;
    StoredLocalAccessProfile& profile = change.profile;
    if (existed) {
        change.was_enabled = target->enabled;
        profile.id = target->id;
        profile.created_at = target->created_at;
    } else {
        profile.id = new_profile_id();
        profile.created_at = now;
    }
    if (existed && request.password.empty()) {
        profile.verifier_hex = target->verifier_hex;
        profile.protected_verifier = target->protected_verifier;
    } else {
        auto sealed = seal_password(profile.id, request.password);
        if (!sealed) {
            return sealed.take_error();
        }
        profile.protected_verifier = std::move(*sealed);
    }
    profile.name = std::string(name);
    profile.scope = request.scope;
    profile.permissions = *permissions;
    profile.enabled = request.enabled;
    profile.expires_at = request.expires_at;
    profile.schedule = request.schedule;
    if (existed) {
        *target = profile;
    } else {
        list.push_back(profile);
    }
    if (auto stored = profiles_.store_local_access_profiles(list); !stored) {
        return stored.take_error();
    }
    return change;
}

platform::Status LocalAccessProfileRequests::upsert_local_access_profile(std::string_view value) {
    auto request = parse_profile_upsert(value);
    if (!request) {
        return platform::Error{"Invalid local access profile: " + request.error().text};
    }
    const std::string_view name = trim_text(request->name);
    if (name.empty()) {
        return failure("Profile name is required");
    }
    if (char_count(name) > kMaxNameChars) {
        return platform::Error{
            fmt::format("Profile name must not exceed {} characters", kMaxNameChars)};
    }
    // Every change is audited, and the audit log refuses texts with control characters.
    if (contains_control_char(name)) {
        return failure("Profile name must not contain control characters");
    }
    auto change = change_profile(*request, name);
    if (!change) {
        return change.take_error();
    }
    const StoredLocalAccessProfile& profile = change->profile;
    const std::size_t revoked =
        change->existed ? revoke_local_access_sessions(connections_, profile.id) : 0;
    audit_.append_local_access_audit_event(
        std::string(action_of(change->existed, change->was_enabled, profile.enabled)), profile.id,
        profile.name, "", fmt::format("revoked_sessions={}", revoked));
    return {};
}

platform::Status LocalAccessProfileRequests::delete_local_access_profile(std::string_view value) {
    // Ids match trimmed, so one delete can remove profiles of several stored ids: each of them
    // is revoked and recorded once, the first profile of each giving the name.
    std::vector<StoredLocalAccessProfile> removed;
    {
        PoisoningMutex::Guard guard(profiles_.lock());
        if (guard.poisoned()) {
            return failure(kStorageUnavailable);
        }
        auto loaded = profiles_.load_profiles_for_change();
        ProfileList list = loaded ? std::move(*loaded) : ProfileList{};
        const auto matches = same_id(trim_text(value));
        for (const auto& profile : list) {
            const auto same_stored_id = [&](const StoredLocalAccessProfile& p) {
                return p.id == profile.id;
            };
            if (matches(profile) && std::none_of(removed.begin(), removed.end(), same_stored_id)) {
                removed.push_back(profile);
            }
        }
        if (removed.empty()) {
            return failure("Local access profile was not found");
        }
        std::erase_if(list, matches);
        if (auto stored = profiles_.store_local_access_profiles(list); !stored) {
            return stored.take_error();
        }
    }
    for (const auto& profile : removed) {
        const std::size_t revoked = revoke_local_access_sessions(connections_, profile.id);
        audit_.append_local_access_audit_event("profile_deleted", profile.id, profile.name, "",
                                               fmt::format("revoked_sessions={}", revoked));
    }
    return {};
}

}  // namespace tarnwick::local_access_profiles
