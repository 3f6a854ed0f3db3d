// The records of a local access profile and their JSON forms: the scope, the twelve permission
// flags, the weekly schedule, the stored profile and the view the product's processes are
// shown, with the schedule rule and each scope's default permissions.
//
// Readers take one value from a text cursor: an object (members in any order, others skipped,
// none twice) or an array of the member values in declaration order. Their refusal texts name
// members, kinds and rules, never a value read: a value in the wrong slot of an array form could
// be a password. Writers give compact JSON with the members in declaration order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "wmx_common/json/text_source.hpp"

namespace tarnwick::local_access_profiles {

inline constexpr std::string_view kLogTarget = "libtarnwick::local_access_profiles";
// The most profiles a list holds.
inline constexpr std::size_t kMaxProfiles = 16;

enum class LocalAccessScope : std::uint8_t { FullControl, ViewOnly, FileTransferOnly };

struct LocalAccessPermissions {
    bool screen = false;
    bool keyboard = false;
    bool clipboard = false;
    bool file_upload = false;
    bool file_download = false;
    bool terminal = false;
    bool port_forward = false;
    bool audio = false;
    bool camera = false;
    bool restart = false;
    bool recording = false;
    bool block_input = false;

    bool operator==(const LocalAccessPermissions&) const = default;
};

struct LocalAccessSchedule {
    std::vector<std::uint8_t> weekdays;  // day numbers 1 to 7
    std::uint16_t start_minute = 0;
    std::uint16_t end_minute = 0;  // at most 1440

    bool operator==(const LocalAccessSchedule&) const = default;
};

struct StoredLocalAccessProfile {
    std::string id;
    std::string name;
    LocalAccessScope scope = LocalAccessScope::FullControl;
    std::optional<LocalAccessPermissions> permissions;  // absent: the scope's default set
    std::string verifier_hex;                           // legacy verifier, 64 hex digits
    std::string protected_verifier;                     // sealed verifier
    bool enabled = false;
    std::int64_t created_at = 0;  // milliseconds since the Unix epoch
    std::int64_t expires_at = 0;  // 0: never
    std::optional<LocalAccessSchedule> schedule;

    bool operator==(const StoredLocalAccessProfile&) const = default;
};

// A request to create or change a profile. It carries a password, never a verifier.
struct LocalAccessProfileUpsert {
    std::string id;  // empty: a new profile
    std::string name;
    LocalAccessScope scope = LocalAccessScope::FullControl;
    std::optional<LocalAccessPermissions> permissions;
    std::string password;  // empty: keep the stored verifier
    bool enabled = true;
    std::int64_t expires_at = 0;
    std::optional<LocalAccessSchedule> schedule;
};

// What the list shows of a profile: never a verifier.
struct LocalAccessProfileView {
    std::string id;
    std::string name;
    LocalAccessScope scope = LocalAccessScope::FullControl;
    LocalAccessPermissions permissions;  // the effective set
    bool enabled = false;
    std::int64_t created_at = 0;
    bool has_password = true;
    std::int64_t expires_at = 0;
    std::optional<LocalAccessSchedule> schedule;
};

std::string_view scope_text(LocalAccessScope scope);
LocalAccessPermissions default_permissions_for_scope(LocalAccessScope scope);
// The profile's own permissions, else its scope's default set.
LocalAccessPermissions effective_permissions(const StoredLocalAccessProfile& profile);
LocalAccessProfileView profile_view(const StoredLocalAccessProfile& profile);

// Success, or "Schedule must contain valid weekdays" / "Schedule must contain a valid time range".
platform::Status validate_local_access_schedule(const LocalAccessSchedule& schedule);

// Readers of one value at the cursor; the cursor's text is valid UTF-8.
platform::Result<LocalAccessScope> read_scope(wmx_common::json::TextSource& source);
platform::Result<LocalAccessPermissions> read_permissions(wmx_common::json::TextSource& source);
platform::Result<LocalAccessSchedule> read_schedule(wmx_common::json::TextSource& source);
// `null` reads as absent, as it does for the permissions.
platform::Result<std::optional<LocalAccessSchedule>> read_optional_schedule(
    wmx_common::json::TextSource& source);
platform::Result<std::optional<LocalAccessPermissions>> read_optional_permissions(
    wmx_common::json::TextSource& source);
platform::Result<StoredLocalAccessProfile> read_stored_profile(
    wmx_common::json::TextSource& source);

// A whole text that is one request value, white space around it allowed; valid UTF-8 checked.
platform::Result<LocalAccessProfileUpsert> parse_profile_upsert(std::string_view text);

// A whole text that is one JSON array of profiles, white space around it allowed. The text is
// checked to be valid UTF-8 first.
platform::Result<std::vector<StoredLocalAccessProfile>> parse_stored_profiles(
    std::string_view text);

void write_permissions(std::string& out, const LocalAccessPermissions& permissions);
void write_schedule(std::string& out, const LocalAccessSchedule& schedule);
void write_stored_profile(std::string& out, const StoredLocalAccessProfile& profile);
void write_profile_view(std::string& out, const LocalAccessProfileView& view);
// The stored form of a list: "[" objects separated by "," "]".
std::string stored_profiles_json(const std::vector<StoredLocalAccessProfile>& profiles);

}  // namespace tarnwick::local_access_profiles
