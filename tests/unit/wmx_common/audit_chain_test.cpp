// The audit chain: canonical texts written out by hand, hashes and signatures checked with
// libsodium directly under a fixed seed, one refused chain per verification rule, re-anchoring,
// and the signing identity taken from the device key pair.
#include "wmx_common/audit_chain.hpp"

#include <sodium.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/hex.hpp"
#include "support/store_test.hpp"

namespace {

using wmx_common::AuditPublicKey;
using wmx_common::AuditSecretKey;
using wmx_common::LocalAccessAuditEvent;
using Events = std::vector<LocalAccessAuditEvent>;

// Checks how local access audit events are written as canonical text, hashed, signed and linked,
// and which changes make verification refuse a chain. Lists run newest first: previous_hash holds
// the event_hash of the next element, and the oldest event has an empty one. Keys derives the same
// Ed25519 pair each time from the seed bytes 0 to 31, so signatures are repeatable and can be
// compared with libsodium's own. The identity tests work on a device store instead and load the
// signing keys from its key pair.
struct Keys {
    Keys() {
        std::array<std::uint8_t, 32> seed{};
        for (std::size_t i = 0; i < seed.size(); ++i) {
            seed[i] = static_cast<std::uint8_t>(i);
        }
        crypto_sign_ed25519_seed_keypair(public_key.data(), secret_key.data(), seed.data());
    }
    AuditPublicKey public_key{};
    AuditSecretKey secret_key{};
};

// The chain members stay at their defaults, which makes this a legacy event of version 0. The time
// is the same for each event, so only the position in the list and the hashes give the order.
LocalAccessAuditEvent event(const std::string& id, const std::string& action) {
    LocalAccessAuditEvent e;
    e.id = id;
    e.occurred_at = 1700000000000;
    e.action = action;
    e.profile_id = "p1";
    e.profile_name = "Desk";
    e.device_id = "123456789";
    e.details = "revoked_sessions=0";
    return e;
}

// Three chained events, newest first.
Events chain(const Keys& keys) {
    Events events{event("e3", "profile_deleted"), event("e2", "profile_updated"),
                  event("e1", "profile_created")};
    // EXPECT is used because ASSERT returns without a value, which a function returning Events
    // cannot do.
    EXPECT_TRUE(wmx_common::reanchor_audit_chain(events, keys.secret_key).ok());
    return events;
}

// Gives 64 lower-case digits for the 32 bytes of the digest, the form event_hash has.
std::string sha256_hex(const std::string& text) {
    std::array<std::uint8_t, 32> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const std::uint8_t*>(text.data()),
                       text.size());
    std::string hex;
    platform::append_hex_lower(hex, digest);
    return hex;
}

TEST(AuditChain, CanonicalTextEscapesOnlyWhatJsonMust) {
    LocalAccessAuditEvent e = event("id-1", "profile_updated");
    e.occurred_at = -5;
    e.details = "say \"hi\" \\ now/";
    e.profile_name = "Caf\xc3\xa9";
    e.peer_id = "\x01\b\t\n\f\r";
    e.device_id = "a\x7f\xc2\x85";
    e.previous_hash = "ab";
    // The hash is taken over the canonical text, so neither the hash nor the signature made from
    // it can be part of that text. previous_hash is part of it, which ties an event to the one
    // before.
    e.event_hash = "not part of it";
    e.signature = "nor this";
    e.chain_version = 1;
    // The byte 0x01 has no short escape and is written as four hex digits, while backspace, tab,
    // line feed, form feed and carriage return have one. The slash, the byte 0x7F and the UTF-8
    // bytes of other characters pass unchanged. The order of the members is fixed, since another
    // order would give another hash.
    const std::string expected =
        "{\"chain_version\":1,\"id\":\"id-1\",\"occurred_at\":-5,\"action\":\"profile_updated\","
        "\"profile_id\":\"p1\",\"profile_name\":\"Caf\xc3\xa9\",\"device_id\":\"a\x7f\xc2\x85\","
        "\"peer_id\":\"\\u0001\\b\\t\\n\\f\\r\",\"details\":\"say \\\"hi\\\" \\\\ now/\","
        "\"previous_hash\":\"ab\"}";
    EXPECT_EQ(wmx_common::canonical_audit_text(e), expected);
    EXPECT_EQ(wmx_common::hash_audit_event(e).value(), sha256_hex(expected));
    // Empty texts are written, never left out.
    EXPECT_EQ(wmx_common::canonical_audit_text(LocalAccessAuditEvent{}),
              R"({"chain_version":0,"id":"","occurred_at":0,"action":"","profile_id":"",)"
              R"("profile_name":"","device_id":"","peer_id":"","details":"","previous_hash":""})");
}

TEST(AuditChain, SigningSetsTheChainMembersAndSignsTheHashText) {
    const Keys keys;
    LocalAccessAuditEvent e = event("e1", "profile_created");
    e.previous_hash = "stale";
    ASSERT_TRUE(wmx_common::sign_audit_event(e, "prev", keys.secret_key).ok());
    EXPECT_EQ(e.chain_version, 1);
    EXPECT_EQ(e.previous_hash, "prev");
    // Recomputed after signing, when the version and previous_hash are in place. A hash taken
    // before they were set would not match.
    EXPECT_EQ(e.event_hash, sha256_hex(wmx_common::canonical_audit_text(e)));
    // 64 bytes are 21 groups of three and one byte over, so Base64 gives 22 groups of four
    // characters, the last ending in two fill signs.
    ASSERT_EQ(e.signature.size(), 88u);
    EXPECT_TRUE(e.signature.ends_with("=="));
    std::array<std::uint8_t, 64> raw{};
    // The signed message is the 64 hex characters of the hash, not the 32 bytes they stand for.
    crypto_sign_ed25519_detached(raw.data(), nullptr,
                                 reinterpret_cast<const std::uint8_t*>(e.event_hash.data()), 64,
                                 keys.secret_key.data());
    // Room for 88 characters and the terminating zero that sodium_bin2base64 writes. The zero is
    // taken off again before the comparison.
    std::string expected(89, '\0');
    sodium_bin2base64(expected.data(), expected.size(), raw.data(), raw.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    expected.pop_back();
    EXPECT_EQ(e.signature, expected);
}

TEST(AuditChain, EachRuleRefusesTheChain) {
    const Keys keys;
    const Events good = chain(keys);
    // Unless the untouched chain passes, the refusals below would prove nothing.
    ASSERT_TRUE(wmx_common::verify_audit_chain(good, keys.public_key));
    EXPECT_TRUE(wmx_common::verify_audit_chain({}, keys.public_key));

    // A signature that decodes to 64 bytes whose last byte is 32 or more.
    std::string high_byte = [&] {
        std::array<std::uint8_t, 64> raw{};
        std::size_t length = 0;
        sodium_base642bin(raw.data(), raw.size(), good[0].signature.data(),
                          good[0].signature.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL);
        // The second half of an Ed25519 signature is a little-endian number below the group order,
        // so the last byte of a valid one is at most 0x10. Setting this bit lifts it to 32 or more
        // while the length stays right.
        raw[63] |= 0x20;
        std::string text(89, '\0');
        sodium_bin2base64(text.data(), text.size(), raw.data(), raw.size(),
                          sodium_base64_VARIANT_ORIGINAL);
        text.pop_back();
        return text;
    }();
    // The number in each label is the rule the change breaks. Removing the oldest event leaves e2
    // last but still linked to e1. The signature borrowed from another event is well-formed but
    // belongs to another hash.
    const std::pair<const char*, std::function<void(Events&)>> cases[] = {
        {"1: version 2", [](Events& e) { e[1].chain_version = 2; }},
        {"1: legacy among chained", [](Events& e) { e[2].chain_version = 0; }},
        {"2: short hash", [](Events& e) { e[0].event_hash.pop_back(); }},
        {"3: no signature", [](Events& e) { e[1].signature.clear(); }},
        {"4: oldest linked", [](Events& e) { e[2].previous_hash = e[0].event_hash; }},
        {"4: two swapped", [](Events& e) { std::swap(e[0], e[1]); }},
        {"4: oldest removed but linked", [](Events& e) { e.pop_back(); }},
        {"5: details changed", [](Events& e) { e[1].details = "revoked_sessions=1"; }},
        {"5: upper-case hash",
         [](Events& e) {
             for (char& c : e[2].event_hash) {
                 // The cast to unsigned char is needed because std::toupper is undefined for
                 // negative values.
                 c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             }
             // The newer event's link follows the change, so the link rule still holds for this
             // pair and the refusal comes from comparing the hash, whose recomputed form is
             // lower-case.
             e[1].previous_hash = e[2].event_hash;
         }},
        {"6: fill left off", [](Events& e) { e[0].signature.resize(86); }},
        {"6: line break inside", [](Events& e) { e[0].signature.insert(40, "\n"); }},
        {"6: space inside", [](Events& e) { e[0].signature.insert(40, " "); }},
        {"6: last byte 32 or more", [&](Events& e) { e[0].signature = high_byte; }},
        {"7: another event's signature", [](Events& e) { e[0].signature = e[1].signature; }},
    };
    for (const auto& [what, mutate] : cases) {
        Events events = good;
        mutate(events);
        EXPECT_FALSE(wmx_common::verify_audit_chain(events, keys.public_key)) << what;
    }
    Keys other;
    // Only the key differs here, by one bit; the events are the good chain.
    other.public_key[0] ^= 1;
    EXPECT_FALSE(wmx_common::verify_audit_chain(good, other.public_key));
}

TEST(AuditChain, ReanchoringLegacyEventsMakesAValidChain) {
    const Keys keys;
    Events events{event("e2", "profile_updated"), event("e1", "profile_created")};
    events[0].previous_hash = "junk";
    events[1].event_hash = "junk";
    EXPECT_FALSE(wmx_common::verify_audit_chain(events, keys.public_key));
    // Each link needs the finished hash of the next older event, so the chain has to be built from
    // the back of the list. Whatever the link and hash members held before is overwritten.
    ASSERT_TRUE(wmx_common::reanchor_audit_chain(events, keys.secret_key).ok());
    EXPECT_TRUE(wmx_common::verify_audit_chain(events, keys.public_key));
    EXPECT_EQ(events[1].previous_hash, "");
    EXPECT_EQ(events[0].previous_hash, events[1].event_hash);
    for (const auto& e : events) {
        EXPECT_EQ(e.signature.size(), 88u);
    }
}

TEST(AuditChain, ReanchoringKeepsAnUnchangedChainAndRewritesACutOne) {
    const Keys keys;
    const Events good = chain(keys);
    Events again = good;
    ASSERT_TRUE(wmx_common::reanchor_audit_chain(again, keys.secret_key).ok());
    // Ed25519 signatures are deterministic, so the same text and key give the same bytes even
    // where an event is signed again.
    EXPECT_EQ(again, good);

    Events cut = good;
    // Without e1, e2 becomes the oldest and its link must be empty. That changes its text and
    // hash, which changes the link and then the hash of e3, so both remaining events get new
    // hashes and signatures.
    cut.pop_back();
    ASSERT_TRUE(wmx_common::reanchor_audit_chain(cut, keys.secret_key).ok());
    EXPECT_TRUE(wmx_common::verify_audit_chain(cut, keys.public_key));
    EXPECT_EQ(cut[1].previous_hash, "");
    for (std::size_t i = 0; i < cut.size(); ++i) {
        EXPECT_NE(cut[i].event_hash, good[i].event_hash) << i;
        EXPECT_NE(cut[i].signature, good[i].signature) << i;
    }
}

class AuditIdentityTest : public test_support::StoreTest {
  protected:
    void use_key_pair(wmx_common::Bytes secret, wmx_common::Bytes public_key) {
        // A store of the device's own pair that is still pending could otherwise land after the
        // edit and replace the pair set here.
        store().device().wait_for_key_pair_stores();
        store().device().edit([&](wmx_common::config::Config& record) {
            // Both byte strings are moved into the record, so this function is good for one call.
            record.key_pair = {std::move(secret), std::move(public_key)};
            return true;
        });
        restart();
    }
};

TEST_F(AuditIdentityTest, IdentityComesFromTheDeviceKeyPair) {
    const auto pair = store().device().get_key_pair();
    auto identity = wmx_common::load_audit_signing_identity(store().device());
    ASSERT_TRUE(identity.ok());
    EXPECT_TRUE(
        std::equal(pair.secret_key.begin(), pair.secret_key.end(), identity->secret_key.begin()));
    EXPECT_TRUE(
        std::equal(pair.public_key.begin(), pair.public_key.end(), identity->public_key.begin()));
    wmx_common::AuditSigningIdentity moved(std::move(*identity));
    // Moving a std::array copies its bytes, so the identity has to wipe the source itself or the
    // secret would remain in two places.
    EXPECT_EQ(identity->secret_key, AuditSecretKey{});
    EXPECT_NE(moved.secret_key, AuditSecretKey{});
}

// Nothing may be signed with a key pair made just now before its own store has reached the file.
TEST_F(AuditIdentityTest, TheIdentityWaitsForTheNewKeyPairToBeStored) {
    // The slow write makes a missing wait visible: a load that returned early would leave the file
    // without the key pair when it is read below.
    fs.write_delay = std::chrono::milliseconds(300);
    ASSERT_TRUE(wmx_common::load_audit_signing_identity(store().device()).ok());
    std::ifstream in(config_file());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("key_pair = [\n    ["), std::string::npos) << text;
}

TEST_F(AuditIdentityTest, KeysOfAnotherLengthAreRefused) {
    // Each call has one wrong length, so the message names the key at fault: first a secret of 32
    // bytes instead of 64, then a public key of 31 instead of 32.
    use_key_pair(wmx_common::Bytes(32, 1), wmx_common::Bytes(32, 2));
    EXPECT_EQ(wmx_common::load_audit_signing_identity(store().device()).error().text,
              "Invalid device signing secret");
    use_key_pair(wmx_common::Bytes(64, 1), wmx_common::Bytes(31, 2));
    EXPECT_EQ(wmx_common::load_audit_signing_identity(store().device()).error().text,
              "Invalid device signing public key");
}

}  // namespace
