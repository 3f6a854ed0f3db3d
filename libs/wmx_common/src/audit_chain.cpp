// The written forms of an audit event, and the canonical text, hash, signing, re-anchoring and
// verification of the audit chain.
#include "wmx_common/audit_chain.hpp"

#include <sodium.h>

#include <algorithm>
#include <boost/pfr/core.hpp>
#include <concepts>
#include <utility>
#include <variant>

#include "platform/hex.hpp"
#include "wmx_common/json/writer.hpp"
#include "wmx_common/sodium.hpp"
#include "wmx_common/wiped.hpp"

namespace wmx_common {

namespace {

// Links audit events into a chain: an event's canonical JSON, which contains the hash of the next
// older event, is hashed with SHA-256, and the hash text is signed with Ed25519. Lists run newest
// first, so re-anchoring walks from the back while verification compares each event with the
// element after it. Signing and verifying both go through hash_audit_event, so they agree on the
// bytes. The signing identity supplies the keys and wipes its secret when it is moved from or
// destroyed.
constexpr std::size_t kHashLength = 64;
constexpr int kBase64Variant = sodium_base64_VARIANT_ORIGINAL;

platform::Error failure(std::string_view text) {
    return platform::Error{std::string(text)};
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The 64 signature bytes of a stored text: the whole text must be standard base64 with its "="
// fill, and the last byte below 32 as every Ed25519 signature's is.
bool decode_signature(const std::string& text, std::array<std::uint8_t, 64>& out) {
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                          kBase64Variant) != 0) {
        return false;
    }
    // With an end pointer given, the decoder succeeds even when it stops early at a foreign
    // character, so `end` must be compared with the end of the text. The length check rejects
    // valid base64 of fewer bytes; a full signature is 88 characters, two of them "=".
    return end == text.data() + text.size() && length == out.size() && out[63] < 32;
}

// Positions in kAuditEventMembers, in the order one form writes them.
struct MemberOrder {
    std::array<std::size_t, kAuditEventMembers.size()> at{};
    std::size_t size = 0;
};

template <class Keep, class Before>
constexpr MemberOrder order_members(Keep keep, Before before) {
    MemberOrder order;
    for (std::size_t i = 0; i < kAuditEventMembers.size(); ++i) {
        if (keep(kAuditEventMembers[i])) {
            order.at[order.size++] = i;
        }
    }
    std::sort(order.at.begin(), order.at.begin() + order.size, [&](std::size_t a, std::size_t b) {
        return before(kAuditEventMembers[a], kAuditEventMembers[b]) ||
               (!before(kAuditEventMembers[b], kAuditEventMembers[a]) && a < b);
    });
    return order;
}

constexpr MemberOrder kStoredOrder =
    order_members([](const AuditEventMember&) { return true; },
                  [](const AuditEventMember&, const AuditEventMember&) { return false; });
constexpr MemberOrder kCanonicalOrder = order_members(
    [](const AuditEventMember& m) { return m.hashed_at != AuditEventMember::kNotHashed; },
    [](const AuditEventMember& a, const AuditEventMember& b) { return a.hashed_at < b.hashed_at; });
constexpr MemberOrder kViewOrder = order_members(
    [](const AuditEventMember& m) { return m.shown; },
    [](const AuditEventMember& a, const AuditEventMember& b) { return a.name < b.name; });

// A member added to the struct and not to the table, or to the table out of its place, fails
// the build; so do two members of one name and a gap or repeat in the hash places.
template <std::size_t... I>
constexpr bool table_follows_struct(std::index_sequence<I...>) {
    return (std::holds_alternative<
                boost::pfr::tuple_element_t<I, LocalAccessAuditEvent> LocalAccessAuditEvent::*>(
                kAuditEventMembers[I].field) &&
            ...);
}
static_assert(boost::pfr::tuple_size_v<LocalAccessAuditEvent> == kAuditEventMembers.size());
static_assert(table_follows_struct(std::make_index_sequence<kAuditEventMembers.size()>{}));
static_assert([] {
    for (std::size_t k = 0; k < kCanonicalOrder.size; ++k) {
        if (kAuditEventMembers[kCanonicalOrder.at[k]].hashed_at != static_cast<int>(k)) {
            return false;
        }
    }
    for (const auto& a : kAuditEventMembers) {
        if (std::count_if(kAuditEventMembers.begin(), kAuditEventMembers.end(),
                          [&](const AuditEventMember& b) { return a.name == b.name; }) != 1) {
            return false;
        }
    }
    return true;
}());

void write_value(std::string& out, const std::string& text) {
    json::write_json_string(out, text);
}

template <std::integral T>
void write_value(std::string& out, T number) {
    json::write_integer(out, number);
}

// `older` is the next older event, or null for the oldest one, whose previous_hash must then be
// empty.
bool event_passes(const LocalAccessAuditEvent& event, const LocalAccessAuditEvent* older,
                  const AuditPublicKey& public_key) {
    // The size check also keeps the fixed-length comparison below from reading past the end of a
    // short stored hash.
    if (event.chain_version != 1 || event.event_hash.size() != kHashLength ||
        event.signature.empty()) {
        return false;
    }
    if (event.previous_hash != (older == nullptr ? std::string() : older->event_hash)) {
        return false;
    }
    // Recomputed from the event's fields, so an edit to any field in the canonical text gives a
    // different hash here.
    const auto hash = hash_audit_event(event);
    if (!hash || hash->size() != kHashLength ||
        sodium_memcmp(hash->data(), event.event_hash.data(), kHashLength) != 0) {
        return false;
    }
    std::array<std::uint8_t, 64> signature{};
    if (!decode_signature(event.signature, signature)) {
        return false;
    }
    // The signed message is the 64 hex characters, not the 32 digest bytes; sign_audit_event must
    // use the same form.
    const auto message = bytes_of(event.event_hash);
    return crypto_sign_ed25519_verify_detached(signature.data(), message.data(), message.size(),
                                               public_key.data()) == 0;
}

}  // namespace

// Moving a fixed-size key copies its bytes, so the source is wiped to leave a single holder. The
// moved-from identity keeps its public key but has a zeroed secret.
AuditSigningIdentity::AuditSigningIdentity(AuditSigningIdentity&& other) noexcept
    : public_key(other.public_key), secret_key(other.secret_key) {
    sodium_memzero(other.secret_key.data(), other.secret_key.size());
}

AuditSigningIdentity& AuditSigningIdentity::operator=(AuditSigningIdentity&& other) noexcept {
    // Without this check a self-assignment would wipe the only copy of the key.
    if (this != &other) {
        public_key = other.public_key;
        secret_key = other.secret_key;
        sodium_memzero(other.secret_key.data(), other.secret_key.size());
    }
    return *this;
}

AuditSigningIdentity::~AuditSigningIdentity() {
    sodium_memzero(secret_key.data(), secret_key.size());
}

platform::Result<AuditSigningIdentity> load_audit_signing_identity(config::DeviceRecord& device) {
    config::KeyPair pair = device.get_key_pair();
    // A key pair made just now is stored by a thread of its own. Nothing signed with it may reach
    // a file before the key does: after a restart without it, the log would be refused for good.
    device.wait_for_key_pair_stores();
    // Takes over the secret before the first check, so the error returns below wipe it too.
    const Wiped<Bytes> secret(std::move(pair.secret_key));
    if (secret.get().size() != AuditSecretKey{}.size()) {
        return failure("Invalid device signing secret");
    }
    if (pair.public_key.size() != AuditPublicKey{}.size()) {
        return failure("Invalid device signing public key");
    }
    AuditPublicKey public_key{};
    std::copy(pair.public_key.begin(), pair.public_key.end(), public_key.begin());
    // Built in place, so no other copy of the secret key is left behind.
    platform::Result<AuditSigningIdentity> identity(
        AuditSigningIdentity(public_key, AuditSecretKey{}));
    std::copy(secret.get().begin(), secret.get().end(), identity->secret_key.begin());
    return identity;
}

void write_audit_event(std::string& out, const LocalAccessAuditEvent& event, AuditEventForm form) {
    const MemberOrder& order = form == AuditEventForm::stored      ? kStoredOrder
                               : form == AuditEventForm::canonical ? kCanonicalOrder
                                                                   : kViewOrder;
    json::ObjectWriter object(out);
    for (std::size_t k = 0; k < order.size; ++k) {
        const AuditEventMember& member = kAuditEventMembers[order.at[k]];
        std::string& value = object.member(member.name);
        std::visit([&](auto field) { write_value(value, event.*field); }, member.field);
    }
    object.end();
}

std::string canonical_audit_text(const LocalAccessAuditEvent& event) {
    std::string out;
    write_audit_event(out, event, AuditEventForm::canonical);
    return out;
}

platform::Result<std::string> hash_audit_event(const LocalAccessAuditEvent& event) {
    // Writing into memory cannot fail, so neither can the hash.
    const std::string text = canonical_audit_text(event);
    std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
    const auto bytes = bytes_of(text);
    crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
    std::string hex;
    hex.reserve(kHashLength);
    // 32 digest bytes become 64 characters. Lowercase matters because event_passes compares the
    // text byte by byte.
    platform::append_hex_lower(hex, digest);
    return hex;
}

// Overwrites the event's version, link, hash and signature. An empty `previous_hash` marks the
// oldest event of a chain.
platform::Status sign_audit_event(LocalAccessAuditEvent& event, std::string_view previous_hash,
                                  const AuditSecretKey& secret_key) {
    ensure_sodium();
    // The version and the link are both inside the hashed text, so they must be set before the
    // hash is taken.
    event.chain_version = 1;
    event.previous_hash = std::string(previous_hash);
    auto hash = hash_audit_event(event);
    if (!hash) {
        return hash.take_error();
    }
    event.event_hash = std::move(*hash);
    std::array<std::uint8_t, crypto_sign_ed25519_BYTES> signature{};
    const auto message = bytes_of(event.event_hash);
    crypto_sign_ed25519_detached(signature.data(), nullptr, message.data(), message.size(),
                                 secret_key.data());
    // The encoded length counts a terminating zero: 89 for 64 bytes, leaving 88 characters after
    // the pop_back.
    std::string text(sodium_base64_encoded_len(signature.size(), kBase64Variant), '\0');
    sodium_bin2base64(text.data(), text.size(), signature.data(), signature.size(), kBase64Variant);
    text.pop_back();  // the terminating zero
    event.signature = std::move(text);
    return {};
}

// Starts at the oldest event because each link needs the final hash of the one before it. For {C,
// B, A}, A gets an empty link, B gets A's new hash and C gets B's. If signing fails midway, the
// older events are already re-signed and the newer ones unchanged.
platform::Status reanchor_audit_chain(std::vector<LocalAccessAuditEvent>& events,
                                      const AuditSecretKey& secret_key) {
    std::string previous;
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
        if (auto status = sign_audit_event(*it, previous, secret_key); !status) {
            return status;
        }
        previous = it->event_hash;
    }
    return {};
}

// An empty list passes. A list whose oldest event was dropped fails, since the new last element
// still has a non-empty previous_hash.
bool verify_audit_chain(const std::vector<LocalAccessAuditEvent>& events,
                        const AuditPublicKey& public_key) {
    ensure_sodium();
    for (std::size_t i = 0; i < events.size(); ++i) {
        const LocalAccessAuditEvent* older = i + 1 < events.size() ? &events[i + 1] : nullptr;
        if (!event_passes(events[i], older, public_key)) {
            return false;
        }
    }
    return true;
}

}  // namespace wmx_common
