// The hash chain of the local access audit log: each event carries the SHA-256 of its canonical
// text, the hash of the next older event and an Ed25519 signature of its own hash made with the
// device's secret key. Editing, reordering or removing an event other than the newest ones, or
// adding one without the secret key, breaks a hash, a link or a signature.
//
// Lists are newest first. Nothing here locks or keeps state; the audit log runs all of it under
// its own lock.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/result.hpp"
#include "wmx_common/config/device_config.hpp"

namespace wmx_common {

struct LocalAccessAuditEvent {
    std::string id;
    std::int64_t occurred_at = 0;  // milliseconds since the Unix epoch
    std::string action;
    std::string profile_id;
    std::string profile_name;
    std::string device_id;
    std::string peer_id;
    std::string details;
    std::uint8_t chain_version = 0;  // 0: legacy, outside the chain; 1: chained and signed
    std::string previous_hash;       // event_hash of the next older event; empty for the oldest
    std::string event_hash;          // 64 lower-case hexadecimal digits
    std::string signature;           // base64 of the 64-byte detached signature of event_hash

    bool operator==(const LocalAccessAuditEvent&) const = default;
};

// One member of the event as the log stores and shows it and the chain hashes it. Texts are
// JSON strings, the two numbers JSON integers.
struct AuditEventMember {
    using Field =
        std::variant<std::string LocalAccessAuditEvent::*, std::int64_t LocalAccessAuditEvent::*,
                     std::uint8_t LocalAccessAuditEvent::*>;
    static constexpr int kNotHashed = -1;

    std::string_view name;
    Field field;
    int hashed_at = kNotHashed;    // its place in the canonical text
    bool may_be_left_out = false;  // a stored event without it reads it as its default
    bool shown = false;            // in the log's view
};

// Every member of the event, in the order of declaration, which is the order of the stored form
// and of its array form. The canonical text, the stored form's writer and reader and the view
// all walk this table; the build checks that it names every field of the struct in its place.
// Columns: name, field, hashed_at (-1: not hashed), may_be_left_out, shown.
// clang-format off
inline constexpr std::array<AuditEventMember, 12> kAuditEventMembers = {{
    {"id",            &LocalAccessAuditEvent::id,                 1,  false, true},
    {"occurred_at",   &LocalAccessAuditEvent::occurred_at,        2,  false, true},
    {"action",        &LocalAccessAuditEvent::action,             3,  false, true},
    {"profile_id",    &LocalAccessAuditEvent::profile_id,         4,  false, true},
    {"profile_name",  &LocalAccessAuditEvent::profile_name,       5,  false, true},
    {"device_id",     &LocalAccessAuditEvent::device_id,          6,  false, true},
    {"peer_id",       &LocalAccessAuditEvent::peer_id,            7,  true,  true},
    {"details",       &LocalAccessAuditEvent::details,            8,  true,  true},
    {"chain_version", &LocalAccessAuditEvent::chain_version,      0,  true,  false},
    {"previous_hash", &LocalAccessAuditEvent::previous_hash,      9,  true,  false},
    {"event_hash",    &LocalAccessAuditEvent::event_hash,         -1, true,  false},
    {"signature",     &LocalAccessAuditEvent::signature,          -1, true,  false},
}};
// clang-format on

// The written forms of an event, each one compact JSON object: `stored` has every member in the
// table's order, `canonical` the hashed ones in their hash order, `view` the shown ones in the
// byte order of their names.
enum class AuditEventForm { stored, canonical, view };
void write_audit_event(std::string& out, const LocalAccessAuditEvent& event, AuditEventForm form);

using AuditSecretKey = std::array<std::uint8_t, 64>;
using AuditPublicKey = std::array<std::uint8_t, 32>;

// The device key pair as the chain signs with it. The secret key is overwritten with zeros when
// the identity is destroyed or moved from.
class AuditSigningIdentity {
  public:
    AuditSigningIdentity(const AuditPublicKey& public_bytes, const AuditSecretKey& secret_bytes)
        : public_key(public_bytes), secret_key(secret_bytes) {}
    AuditSigningIdentity(AuditSigningIdentity&& other) noexcept;
    AuditSigningIdentity& operator=(AuditSigningIdentity&& other) noexcept;
    AuditSigningIdentity(const AuditSigningIdentity&) = delete;
    AuditSigningIdentity& operator=(const AuditSigningIdentity&) = delete;
    ~AuditSigningIdentity();

    AuditPublicKey public_key;
    AuditSecretKey secret_key;
};

// "Invalid device signing secret" for a secret key that is not 64 bytes, "Invalid device signing
// public key" for a public key that is not 32.
platform::Result<AuditSigningIdentity> load_audit_signing_identity(config::DeviceRecord& device);

// The canonical form: every member but event_hash and signature, chain_version first.
std::string canonical_audit_text(const LocalAccessAuditEvent& event);
// SHA-256 of the canonical text in 64 lower-case hexadecimal digits.
platform::Result<std::string> hash_audit_event(const LocalAccessAuditEvent& event);

// Makes the event chained behind `previous_hash`, then hashes and signs it.
platform::Status sign_audit_event(LocalAccessAuditEvent& event, std::string_view previous_hash,
                                  const AuditSecretKey& secret_key);
// Signs a non-empty list afresh from its oldest event to its newest; stops at the first error.
platform::Status reanchor_audit_chain(std::vector<LocalAccessAuditEvent>& events,
                                      const AuditSecretKey& secret_key);
// True when every event is chained, linked to the next older one, hashes to its event_hash
// and carries a valid signature of it under the key.
bool verify_audit_chain(const std::vector<LocalAccessAuditEvent>& events,
                        const AuditPublicKey& public_key);

}  // namespace wmx_common
