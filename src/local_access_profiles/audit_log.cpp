// Reading, checking, migrating, extending and showing the audit log.
#include "local_access_profiles/audit_log.hpp"

#include <array>
#include <bitset>
#include <variant>

#include "common/clock.hpp"
#include "common/ids.hpp"
#include "local_access_profiles/records.hpp"
#include "local_access_profiles/text_rules.hpp"
#include "local_access_profiles/whole_text.hpp"
#include "platform/log.hpp"
#include "platform/utf8.hpp"
#include "wmx_common/json/source.hpp"
#include "wmx_common/json/writer.hpp"

namespace tarnwick::local_access_profiles {

namespace json = wmx_common::json;

namespace {

using Source = json::TextSource;

using wmx_common::AuditEventForm;
using wmx_common::kAuditEventMembers;

// The stored form's member names and the members an event may leave out, as the reader wants
// them.
constexpr auto kEventMemberNames = [] {
    std::array<std::string_view, kAuditEventMembers.size()> names{};
    for (std::size_t i = 0; i < names.size(); ++i) {
        names[i] = kAuditEventMembers[i].name;
    }
    return names;
}();

constexpr unsigned long long kDefaultedMembers = [] {
    unsigned long long mask = 0;
    for (std::size_t i = 0; i < kAuditEventMembers.size(); ++i) {
        mask |= kAuditEventMembers[i].may_be_left_out ? 1ULL << i : 0;
    }
    return mask;
}();

// The key is built as a string once, on the first call, and shared by the read, the write and the
// read-back.
const std::string& option_key() {
    static const std::string key(kLocalAccessAuditOption);
    return key;
}

platform::Status read_event_member(std::size_t position, Source& s, LocalAccessAuditEvent& e) {
    return std::visit([&](auto field) { return json::read_into(s, e.*field); },
                      kAuditEventMembers[position].field);
}

void warn(std::string_view text) {
    LOG_WARN(kLogTarget, "{}", text);
}

}  // namespace

// The limit is inclusive, so 64 characters pass a limit of 64 and 65 do not. Empty text passes,
// which is why the caller tests some fields for emptiness separately.
bool is_valid_audit_text(std::string_view text, std::size_t max_chars) {
    return !contains_control_char(text) && char_count(text) <= max_chars;
}

// Id, action and profile id must be present and the time positive; the name, device, peer and
// details may be empty. The chain members are not looked at here: load() judges them through the
// chain check.
bool follows_audit_field_rules(const LocalAccessAuditEvent& e) {
    return !e.id.empty() && is_valid_audit_text(e.id, 64) && e.occurred_at > 0 &&
           !e.action.empty() && is_valid_audit_text(e.action, 64) && !e.profile_id.empty() &&
           is_valid_audit_text(e.profile_id, 128) && is_valid_audit_text(e.profile_name, 64) &&
           is_valid_audit_text(e.device_id, 128) && is_valid_audit_text(e.peer_id, 128) &&
           is_valid_audit_text(e.details, 256);
}

platform::Result<LocalAccessAuditEvent> read_audit_event(Source& source) {
    static const json::MemberSet members{kEventMemberNames, std::bitset<64>(kDefaultedMembers),
                                         "struct LocalAccessAuditEvent"};
    LocalAccessAuditEvent event;
    auto status = json::read_members(
        source, json::Members::record, members,
        [&](std::size_t position, Source& s) { return read_event_member(position, s, event); });
    if (!status) {
        return status.take_error();
    }
    return event;
}

platform::Result<AuditEvents> parse_audit_events(std::string_view text) {
    return read_whole_array(text, "events", [](Source& s) { return read_audit_event(s); });
}

std::string stored_audit_json(const AuditEvents& events) {
    std::string out;
    json::ArrayWriter array(out);
    for (const auto& event : events) {
        wmx_common::write_audit_event(array.element(), event, AuditEventForm::stored);
    }
    array.end();
    return out;
}

LocalAccessAudit::LocalAccessAudit(wmx_common::config::ConfigStore& store, platform::System& system,
                                   AuditChainSigning signing)
    : store_(store), system_(system), signing_(signing) {}

std::int64_t LocalAccessAudit::now_millis() {
    return static_cast<std::int64_t>(common::epoch_millis(system_.now()));
}

LocalAccessAudit::Loaded LocalAccessAudit::load() {
    const std::string text = store_.options().get_option(option_key());
    // Valid UTF-8 first: the blank test reads characters.
    if (platform::is_valid_utf8(text) && is_blank(text)) {
        return {};
    }
    const Loaded refused{{}, true};
    if (text.size() > kAuditReadLimit) {
        warn("Local access audit exceeded the read limit; ignoring it");
        return refused;
    }
    auto parsed = parse_audit_events(text);
    if (!parsed) {
        warn("Failed to parse local access audit");
        return refused;
    }
    AuditEvents& events = *parsed;
    if (events.size() > kMaxAuditEvents) {
        warn("Local access audit exceeded the event limit; ignoring it");
        return refused;
    }
    for (const auto& event : events) {
        if (!follows_audit_field_rules(event)) {
            warn("Local access audit contains an invalid event; ignoring it");
            return refused;
        }
    }
    if (events.empty()) {
        return {};
    }
    std::size_t legacy = 0;
    for (const auto& event : events) {
        legacy += event.chain_version == 0 ? 1 : 0;
    }
    auto identity = wmx_common::load_audit_signing_identity(store_.device());
    if (!identity) {
        warn("Local access audit signing identity is unavailable");
        return refused;
    }
    if (legacy == events.size()) {
        if (!signing_.reanchor(events, identity->secret_key) ||
            !fit_read_limit(events, identity->secret_key)) {
            warn("Failed to migrate local access audit chain");
            return refused;
        }
        if (auto stored = store_local_access_audit(events); !stored) {
            LOG_WARN(kLogTarget, "Failed to persist migrated local access audit: {}",
                     stored.error().text);
        }
        return {std::move(events), false};
    }
    if (legacy > 0 || !wmx_common::verify_audit_chain(events, identity->public_key)) {
        warn("Local access audit integrity check failed; ignoring it");
        return refused;
    }
    return {std::move(events), false};
}

// A refused log and an empty one look the same to this caller: both give an empty list.
AuditEvents LocalAccessAudit::load_local_access_audit() {
    return load().events;
}

platform::Status LocalAccessAudit::fit_read_limit(AuditEvents& events,
                                                  const wmx_common::AuditSecretKey& secret_key) {
    std::size_t total = stored_audit_json(events).size();
    if (total <= kAuditReadLimit) {
        return {};
    }
    // Signed events keep their length when re-signed, but for the new oldest one, whose link
    // becomes empty: dropping by the written sizes is enough.
    while (total > kAuditReadLimit && events.size() > 1) {
        std::string one;
        wmx_common::write_audit_event(one, events.back(), AuditEventForm::stored);
        total -= one.size() + 1;
        events.pop_back();
    }
    return signing_.reanchor(events, secret_key);
}

platform::Status LocalAccessAudit::store_local_access_audit(const AuditEvents& events) {
    std::string text = stored_audit_json(events);
    store_.options().set_option(option_key(), text);
    // Reading the option back is how a failed write is noticed: setting it reports nothing here,
    // and another value may take precedence.
    if (store_.options().get_option(option_key()) != text) {
        return platform::Error{"another value of the option is in force"};
    }
    return {};
}

void LocalAccessAudit::append_local_access_audit_event(const std::string& action,
                                                       const std::string& profile_id,
                                                       const std::string& profile_name,
                                                       const std::string& peer_id,
                                                       const std::string& details) {
    PoisoningMutex::Guard guard(lock_);
    if (guard.poisoned()) {
        return;
    }
    Loaded loaded = load();
    if (loaded.refused) {
        warn("Refusing to append to an unreadable local access audit");
        return;
    }
    AuditEvents& events = loaded.events;
    const std::string previous = events.empty() ? std::string() : events.front().event_hash;
    LocalAccessAuditEvent event;
    event.id = common::uuid_to_string(common::new_v4_uuid());
    event.occurred_at = now_millis();
    event.action = action;
    event.profile_id = profile_id;
    event.profile_name = profile_name;
    event.device_id = store_.device().get_id();
    event.peer_id = peer_id;
    event.details = details;
    // Stored, an event that breaks a field rule would make every later load refuse the log.
    if (!follows_audit_field_rules(event)) {
        warn("Refusing to record an invalid local access audit event");
        return;
    }
    auto identity = wmx_common::load_audit_signing_identity(store_.device());
    if (!identity) {
        warn("Local access audit signing identity is unavailable");
        return;
    }
    if (auto signed_event = signing_.sign(event, previous, identity->secret_key); !signed_event) {
        LOG_WARN(kLogTarget, "Failed to sign local access audit event: {}",
                 signed_event.error().text);
        return;
    }
    events.insert(events.begin(), std::move(event));
    platform::Status anchored;
    if (events.size() > kMaxAuditEvents) {
        events.resize(kMaxAuditEvents);
        anchored = signing_.reanchor(events, identity->secret_key);
    }
    if (anchored) {
        anchored = fit_read_limit(events, identity->secret_key);
    }
    if (!anchored) {
        LOG_WARN(kLogTarget, "Failed to re-anchor local access audit: {}", anchored.error().text);
        return;
    }
    if (auto stored = store_local_access_audit(events); !stored) {
        LOG_WARN(kLogTarget, "Failed to store local access audit: {}", stored.error().text);
    }
}

std::string LocalAccessAudit::local_access_audit_json() {
    PoisoningMutex::Guard guard(lock_);
    if (guard.poisoned()) {
        return "[]";
    }
    const Loaded loaded = load();
    std::string out;
    json::ArrayWriter array(out);
    if (loaded.refused) {
        LocalAccessAuditEvent row;
        row.action = "audit_integrity_error";
        row.details = "signature_or_chain_invalid";
        row.device_id = store_.device().get_id();
        row.id = "local-access-audit-integrity-error";
        row.occurred_at = now_millis();
        row.profile_id = "audit";
        wmx_common::write_audit_event(array.element(), row, AuditEventForm::view);
    }
    for (const auto& event : loaded.events) {
        wmx_common::write_audit_event(array.element(), event, AuditEventForm::view);
    }
    array.end();
    return out;
}

}  // namespace tarnwick::local_access_profiles
