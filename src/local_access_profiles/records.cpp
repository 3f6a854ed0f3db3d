// Local access profile records: defaults, the schedule rule, readers and writers.
#include "local_access_profiles/records.hpp"

#include <bitset>
#include <span>

#include "local_access_profiles/whole_text.hpp"
#include "wmx_common/json/source.hpp"
#include "wmx_common/json/tagged.hpp"
#include "wmx_common/json/writer.hpp"

namespace tarnwick::local_access_profiles {

namespace json = wmx_common::json;

namespace {

using Source = json::TextSource;

// The scope is named by its text, or by a one-member object whose value is null.
struct ScopeFamily {
    using Value = LocalAccessScope;
    // The order is part of the meaning: `read_payload` casts a position in this table to the enum,
    // and `scope_text` uses the enum value as a position. The entries must therefore follow the
    // numeric values of `LocalAccessScope`, or scopes would be swapped when read and written.
    static constexpr json::Variant variants[] = {
        {"full_control", json::Payload::none},
        {"view_only", json::Payload::none},
        {"file_transfer_only", json::Payload::none},
    };
    // The source goes unused because no variant carries a payload; the position alone gives the
    // value.
    template <json::ValueSource S>
    static platform::Result<Value> read_payload(std::size_t index, S&) {
        return static_cast<LocalAccessScope>(index);
    }
};

// Declaration order, which is the order of the members and of the array form.
constexpr std::string_view kFlagNames[] = {
    "screen",       "keyboard", "clipboard", "file_upload", "file_download", "terminal",
    "port_forward", "audio",    "camera",    "restart",     "recording",     "block_input",
};
// Parallel to `kFlagNames`: position i in both tables must mean the same flag. Reading, writing
// and the full-control default all go through these tables, so a flag missing here is neither
// stored nor granted.
constexpr bool LocalAccessPermissions::*kFlags[] = {
    &LocalAccessPermissions::screen,        &LocalAccessPermissions::keyboard,
    &LocalAccessPermissions::clipboard,     &LocalAccessPermissions::file_upload,
    &LocalAccessPermissions::file_download, &LocalAccessPermissions::terminal,
    &LocalAccessPermissions::port_forward,  &LocalAccessPermissions::audio,
    &LocalAccessPermissions::camera,        &LocalAccessPermissions::restart,
    &LocalAccessPermissions::recording,     &LocalAccessPermissions::block_input,
};
// Compares the lengths only. Two names in swapped places still compile, and would then store one
// permission under the name of another.
static_assert(std::size(kFlagNames) == std::size(kFlags));

// The positions are the case numbers in `read_schedule`.
constexpr std::string_view kScheduleMembers[] = {"weekdays", "start_minute", "end_minute"};

// The positions are the case numbers in `read_profile_member` and the numbers given to
// `members_with_defaults` in `read_stored_profile`. Inserting a name in the middle shifts both, so
// all three must change together, along with `write_stored_profile`.
constexpr std::string_view kProfileMembers[] = {
    "id",      "name",       "scope",      "permissions", "verifier_hex", "protected_verifier",
    "enabled", "created_at", "expires_at", "schedule",
};

// Turns a list of member positions into the bit set that marks members which may be missing. For
// example {3, 4, 5, 8, 9} sets the bits worth 8, 16, 32, 256 and 512, together 824. Positions must
// stay below 64, the size of the set.
template <std::size_t N>
constexpr std::bitset<64> members_with_defaults(const std::size_t (&positions)[N]) {
    std::bitset<64> bits;
    for (const std::size_t position : positions) {
        bits.set(position);
    }
    return bits;
}

}  // namespace

// The scope must be one of the table's three values, as it is used as an index unchecked. The
// returned view points at a string literal and so stays valid.
std::string_view scope_text(LocalAccessScope scope) {
    return ScopeFamily::variants[static_cast<std::size_t>(scope)].name;
}

LocalAccessPermissions default_permissions_for_scope(LocalAccessScope scope) {
    LocalAccessPermissions permissions;
    switch (scope) {
        case LocalAccessScope::FullControl:
            // Goes through the table instead of naming flags, so a flag added to `kFlags` is
            // granted to every full-control profile that has no permissions of its own.
            for (const auto flag : kFlags) {
                permissions.*flag = true;
            }
            break;
        case LocalAccessScope::ViewOnly:
            permissions.screen = true;
            break;
        case LocalAccessScope::FileTransferOnly:
            permissions.file_upload = true;
            permissions.file_download = true;
            break;
    }
    return permissions;
}

// Stored permissions win over the scope entirely; the two are not combined. A "full_control"
// profile whose stored permissions hold only `screen` gets the screen and nothing else, and the
// scope decides only when no permissions are stored.
LocalAccessPermissions effective_permissions(const StoredLocalAccessProfile& profile) {
    return profile.permissions ? *profile.permissions
                               : default_permissions_for_scope(profile.scope);
}

// Copies what may be shown and leaves out both verifier members. Permissions are resolved here, so
// a reader of the view need not know the scope defaults.
LocalAccessProfileView profile_view(const StoredLocalAccessProfile& profile) {
    return LocalAccessProfileView{
        .id = profile.id,
        .name = profile.name,
        .scope = profile.scope,
        .permissions = effective_permissions(profile),
        .enabled = profile.enabled,
        .created_at = profile.created_at,
        .has_password = true,
        .expires_at = profile.expires_at,
        .schedule = profile.schedule,
    };
}

// Needs at least one weekday, each from 1 to 7; repeated days pass. The range must run forward
// within one day: 540 to 1020 is valid and so is 0 to 1440, but 1320 to 120, which would cross
// midnight, is refused, as is an empty range such as 600 to 600.
platform::Status validate_local_access_schedule(const LocalAccessSchedule& schedule) {
    bool days_valid = !schedule.weekdays.empty();
    for (const std::uint8_t day : schedule.weekdays) {
        days_valid = days_valid && day >= 1 && day <= 7;
    }
    if (!days_valid) {
        return platform::Error{"Schedule must contain valid weekdays"};
    }
    if (!(schedule.start_minute < schedule.end_minute && schedule.end_minute <= 1440)) {
        return platform::Error{"Schedule must contain a valid time range"};
    }
    return {};
}

platform::Result<LocalAccessScope> read_scope(Source& source) {
    return json::read_name_keyed<ScopeFamily>(source);
}

platform::Result<LocalAccessPermissions> read_permissions(Source& source) {
    // Marks all twelve flags as optional: 1 shifted left by 12 is 4096, less one is 4095, twelve
    // set bits. A missing flag keeps the value of a default-constructed record, so a text written
    // before a flag existed still reads.
    static const json::MemberSet members{kFlagNames,
                                         std::bitset<64>((1u << std::size(kFlagNames)) - 1),
                                         "struct LocalAccessPermissions"};
    LocalAccessPermissions permissions;
    auto status = json::read_members(source, json::Members::record, members,
                                     [&](std::size_t position, Source& s) {
                                         // The position of the name selects the field through
                                         // `kFlags`, so one line serves every flag.
                                         return json::read_into(s, permissions.*kFlags[position]);
                                     });
    if (!status) {
        return status.take_error();
    }
    return permissions;
}

platform::Result<LocalAccessSchedule> read_schedule(Source& source) {
    // The empty set gives no member a default, so all three must be present.
    static const json::MemberSet members{kScheduleMembers, {}, "struct LocalAccessSchedule"};
    LocalAccessSchedule schedule;
    auto status = json::read_members(source, json::Members::record, members,
                                     [&](std::size_t position, Source& s) -> platform::Status {
                                         switch (position) {
                                             case 0: {
                                                 auto days = json::read_byte_list(s);
                                                 if (!days) {
                                                     return days.take_error();
                                                 }
                                                 // Accepts whatever the byte list holds; weekday and
                                                 // range rules are left to
                                                 // `validate_local_access_schedule`, which the loader
                                                 // and `change_profile` call separately.
                                                 schedule.weekdays = std::move(*days);
                                                 return {};
                                             }
                                             case 1:
                                                 return json::read_into(s, schedule.start_minute);
                                             default:
                                                 return json::read_into(s, schedule.end_minute);
                                         }
                                     });
    if (!status) {
        return status.take_error();
    }
    return schedule;
}

platform::Result<std::optional<LocalAccessSchedule>> read_optional_schedule(Source& source) {
    return json::read_optional(source, [](Source& s) { return read_schedule(s); });
}

platform::Result<std::optional<LocalAccessPermissions>> read_optional_permissions(Source& source) {
    return json::read_optional(source, [](Source& s) { return read_permissions(s); });
}

namespace {

// Joins readers that return a value to the member callbacks, which return only a status. On
// failure the error is passed on and `out` keeps its old value.
template <class T>
platform::Status assign(platform::Result<T> value, T& out) {
    if (!value) {
        return value.take_error();
    }
    out = std::move(*value);
    return {};
}

// Fills one field, chosen by its position in `kProfileMembers`. The last branch stands for
// position 9, the schedule; a name added after it without its own case would be read as a schedule
// too.
platform::Status read_profile_member(std::size_t position, Source& s, StoredLocalAccessProfile& p) {
    switch (position) {
        case 0:
            return json::read_into(s, p.id);
        case 1:
            return json::read_into(s, p.name);
        case 2:
            return assign(read_scope(s), p.scope);
        case 3:
            return assign(read_optional_permissions(s), p.permissions);
        case 4:
            return json::read_into(s, p.verifier_hex);
        case 5:
            return json::read_into(s, p.protected_verifier);
        case 6:
            return json::read_into(s, p.enabled);
        case 7:
            return json::read_into(s, p.created_at);
        case 8:
            return json::read_into(s, p.expires_at);
        default:
            return assign(read_optional_schedule(s), p.schedule);
    }
}

}  // namespace

platform::Result<StoredLocalAccessProfile> read_stored_profile(Source& source) {
    // The positions with defaults are `permissions`, `verifier_hex`, `protected_verifier`,
    // `expires_at` and `schedule`; the other five must be present. The two verifiers have to stay
    // optional because `write_stored_profile` leaves out an empty one.
    static const json::MemberSet members{kProfileMembers, members_with_defaults({3, 4, 5, 8, 9}),
                                         "struct StoredLocalAccessProfile"};
    StoredLocalAccessProfile profile;
    auto status = json::read_members(
        source, json::Members::record, members,
        [&](std::size_t position, Source& s) { return read_profile_member(position, s, profile); });
    if (!status) {
        return status.take_error();
    }
    return profile;
}

namespace {

// Has its own numbering: position 4 is `password` here but `verifier_hex` in `kProfileMembers`. It
// has no creation time and no verifier, so a request cannot set either directly.
constexpr std::string_view kUpsertMembers[] = {
    "id", "name", "scope", "permissions", "password", "enabled", "expires_at", "schedule",
};

// The cases follow `kUpsertMembers`, not the stored profile's table; the last branch is position
// 7, the schedule.
platform::Status read_upsert_member(std::size_t position, Source& s, LocalAccessProfileUpsert& u) {
    switch (position) {
        case 0:
            return json::read_into(s, u.id);
        case 1:
            return json::read_into(s, u.name);
        case 2:
            return assign(read_scope(s), u.scope);
        case 3:
            return assign(read_optional_permissions(s), u.permissions);
        case 4:
            return json::read_into(s, u.password);
        case 5:
            return json::read_into(s, u.enabled);
        case 6:
            return json::read_into(s, u.expires_at);
        default:
            return assign(read_optional_schedule(s), u.schedule);
    }
}

}  // namespace

// Checks form only. The rules on name, password, permissions, expiry and schedule are applied
// later by `upsert_local_access_profile` and `change_profile`.
platform::Result<LocalAccessProfileUpsert> parse_profile_upsert(std::string_view text) {
    // Only `name` and `scope`, positions 1 and 2, must be present. The id and password may be
    // missing because a new profile has no id yet and a change may keep its password.
    static const json::MemberSet members{kUpsertMembers, members_with_defaults({0, 3, 4, 5, 6, 7}),
                                         "struct LocalAccessProfileUpsert"};
    return read_whole_text(text, [](Source& source) -> platform::Result<LocalAccessProfileUpsert> {
        LocalAccessProfileUpsert request;
        auto status = json::read_members(source, json::Members::record, members,
                                         [&](std::size_t position, Source& s) {
                                             return read_upsert_member(position, s, request);
                                         });
        if (!status) {
            return status.take_error();
        }
        return request;
    });
}

platform::Result<std::vector<StoredLocalAccessProfile>> parse_stored_profiles(
    std::string_view text) {
    return read_whole_array(text, "profiles", [](Source& s) { return read_stored_profile(s); });
}

void write_permissions(std::string& out, const LocalAccessPermissions& permissions) {
    json::ObjectWriter object(out);
    // Writes all twelve flags, false ones included, so the stored text does not depend on the
    // reader's defaults.
    for (std::size_t i = 0; i < std::size(kFlags); ++i) {
        json::write_bool(object.member(kFlagNames[i]), permissions.*kFlags[i]);
    }
    object.end();
}

void write_schedule(std::string& out, const LocalAccessSchedule& schedule) {
    json::ObjectWriter object(out);
    json::write_byte_list(object.member("weekdays"), schedule.weekdays);
    json::write_integer(object.member("start_minute"), schedule.start_minute);
    json::write_integer(object.member("end_minute"), schedule.end_minute);
    object.end();
}

// Writes the record as it is, without checking it. The optional `permissions` are passed on
// unresolved, unlike in the view, so a profile that relies on its scope's defaults still does
// after being stored again.
void write_stored_profile(std::string& out, const StoredLocalAccessProfile& profile) {
    json::ObjectWriter object(out);
    json::write_json_string(object.member("id"), profile.id);
    json::write_json_string(object.member("name"), profile.name);
    json::write_json_string(object.member("scope"), scope_text(profile.scope));
    json::write_optional(object.member("permissions"), profile.permissions, write_permissions);
    // An empty verifier is left out instead of being written as an empty string. A migrated
    // profile therefore carries only `protected_verifier`, and one whose sealing failed only
    // `verifier_hex`.
    if (!profile.verifier_hex.empty()) {
        json::write_json_string(object.member("verifier_hex"), profile.verifier_hex);
    }
    if (!profile.protected_verifier.empty()) {
        json::write_json_string(object.member("protected_verifier"), profile.protected_verifier);
    }
    json::write_bool(object.member("enabled"), profile.enabled);
    json::write_integer(object.member("created_at"), profile.created_at);
    json::write_integer(object.member("expires_at"), profile.expires_at);
    json::write_optional(object.member("schedule"), profile.schedule, write_schedule);
    object.end();
}

// Unlike the stored form, it writes resolved permissions and `has_password`, and no verifier.
void write_profile_view(std::string& out, const LocalAccessProfileView& view) {
    json::ObjectWriter object(out);
    json::write_json_string(object.member("id"), view.id);
    json::write_json_string(object.member("name"), view.name);
    json::write_json_string(object.member("scope"), scope_text(view.scope));
    write_permissions(object.member("permissions"), view.permissions);
    json::write_bool(object.member("enabled"), view.enabled);
    json::write_integer(object.member("created_at"), view.created_at);
    json::write_bool(object.member("has_password"), view.has_password);
    json::write_integer(object.member("expires_at"), view.expires_at);
    json::write_optional(object.member("schedule"), view.schedule, write_schedule);
    object.end();
}

// Writes every profile given, in list order, with no filter and no limit; keeping to
// `kMaxProfiles` is up to the loader and `change_profile`.
std::string stored_profiles_json(const std::vector<StoredLocalAccessProfile>& profiles) {
    std::string out;
    json::ArrayWriter array(out);
    for (const auto& profile : profiles) {
        write_stored_profile(array.element(), profile);
    }
    array.end();
    return out;
}

}  // namespace tarnwick::local_access_profiles
