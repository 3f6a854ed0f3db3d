// The local access audit log: the option "corvex-local-access-audit-v1" of a configuration
// store, one compact JSON array of at most 200 signed, chained events, newest first.
//
// The loader refuses a whole log that is too long, unreadable, over the event count, breaks a
// field rule, mixes legacy and chained events or fails the chain's verification; it re-signs
// and stores a log whose events are all legacy. A refused log is never rewritten: appends are
// dropped and the view shows one integrity row until the option is replaced. A blank option,
// as on a fresh configuration, counts as an empty log, so its first append starts the chain.
//
// Every use of the log holds `lock()` from the load to the store.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "local_access_profiles/poisoning_mutex.hpp"
#include "platform/result.hpp"
#include "platform/system.hpp"
#include "wmx_common/audit_chain.hpp"
#include "wmx_common/config/config_store.hpp"
#include "wmx_common/json/text_source.hpp"

namespace tarnwick::local_access_profiles {

using wmx_common::LocalAccessAuditEvent;
using AuditEvents = std::vector<LocalAccessAuditEvent>;

inline constexpr std::string_view kLocalAccessAuditOption = "corvex-local-access-audit-v1";
// The longest stored text the loader reads, in bytes.
inline constexpr std::size_t kAuditReadLimit = 262144;
inline constexpr std::size_t kMaxAuditEvents = 200;

// No control character and at most `max_chars` characters.
bool is_valid_audit_text(std::string_view text, std::size_t max_chars);
// The field rules every stored event must follow.
bool follows_audit_field_rules(const LocalAccessAuditEvent& event);

platform::Result<LocalAccessAuditEvent> read_audit_event(wmx_common::json::TextSource& source);
// A whole text that is one JSON array of events, white space around it allowed; valid UTF-8.
platform::Result<AuditEvents> parse_audit_events(std::string_view text);
// The stored form: every member of every event, in declaration order.
std::string stored_audit_json(const AuditEvents& events);

// The chain's signing steps. Signing into memory does not fail, so the paths that handle a
// failure are reached only through steps that a test puts in their place.
struct AuditChainSigning {
    using Sign = platform::Status (*)(LocalAccessAuditEvent&, std::string_view,
                                      const wmx_common::AuditSecretKey&);
    using Reanchor = platform::Status (*)(AuditEvents&, const wmx_common::AuditSecretKey&);
    Sign sign = &wmx_common::sign_audit_event;
    Reanchor reanchor = &wmx_common::reanchor_audit_chain;
};

class LocalAccessAudit {
  public:
    LocalAccessAudit(wmx_common::config::ConfigStore& store, platform::System& system,
                     AuditChainSigning signing = {});

    // Serialises every load, change and store of the log.
    PoisoningMutex& lock() { return lock_; }

    // The caller holds `lock()`. An empty list for a refused log, with its warning; may store a
    // migrated log.
    AuditEvents load_local_access_audit();
    // The caller holds `lock()`. Fails when the option does not read back as the written text.
    platform::Status store_local_access_audit(const AuditEvents& events);

    // Records one signed event at the front of the log; failures are logged, never returned.
    void append_local_access_audit_event(const std::string& action, const std::string& profile_id,
                                         const std::string& profile_name,
                                         const std::string& peer_id, const std::string& details);
    // The view: the events newest first, "[]" for an empty log, or the integrity row alone for
    // a refused one.
    std::string local_access_audit_json();

  private:
    struct Loaded {
        AuditEvents events;
        bool refused = false;  // the stored text held a log that was not accepted
    };
    Loaded load();
    // Drops the oldest events until the stored text fits the read limit, then re-signs.
    platform::Status fit_read_limit(AuditEvents& events,
                                    const wmx_common::AuditSecretKey& secret_key);
    std::int64_t now_millis();

    wmx_common::config::ConfigStore& store_;
    platform::System& system_;
    AuditChainSigning signing_;
    PoisoningMutex lock_;
};

}  // namespace tarnwick::local_access_profiles
