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

// The ten canonical members as compact JSON: chain_version, id, occurred_at, action, profile_id,
// profile_name, device_id, peer_id, details, previous_hash.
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
