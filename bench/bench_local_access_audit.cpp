// The local access audit log: verifying a chain of 10,000 signed events against libsodium's raw
// detached verification of the same hashes and signatures, and the view of a stored 200-event
// log against a packaged JSON parser's document parse of the same text plus 200 raw
// verifications of the signatures it holds.
#include <sodium.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <rapidjson/document.h>

#include "local_access_profiles/audit_log.hpp"
#include "support/fake_system.hpp"
#include "support/temp_dir.hpp"
#include "wmx_common/audit_chain.hpp"
#include "wmx_common/config/config_store.hpp"

namespace {

using tarnwick::local_access_profiles::AuditEvents;
using tarnwick::local_access_profiles::LocalAccessAudit;
using tarnwick::local_access_profiles::PoisoningMutex;
using Signature = std::array<std::uint8_t, crypto_sign_ed25519_BYTES>;

// A fresh random signing pair for the chain figures, which need no configuration store. Each
// benchmark makes its own, so their signatures differ while the events' other input stays the
// same.
struct Keys {
    Keys() {
        // sodium_init returns 0 the first time, 1 when the library is already set up and a
        // negative value on failure, so repeated construction is fine. It has to run before the
        // key pair is generated.
        if (sodium_init() < 0) {
            std::abort();
        }
        crypto_sign_ed25519_keypair(public_key.data(), secret_key.data());
    }
    wmx_common::AuditPublicKey public_key{};
    wmx_common::AuditSecretKey secret_key{};
};

// `count` events as the profile changes write them, signed into one chain, newest first.
AuditEvents signed_events(std::size_t count, const wmx_common::AuditSecretKey& secret_key,
                          const std::string& device_id) {
    AuditEvents events(count);
    for (std::size_t i = 0; i < count; ++i) {
        auto& e = events[i];
        e.id = fmt::format("6f1e2d3c-4b5a-4968-8776-{:012}", i);
        // Each step back in the list is 1,000 earlier: index 0 gets 1,800,000,000,000 and index 3
        // gets 1,799,999,997,000. This keeps the newest event first.
        e.occurred_at = static_cast<std::int64_t>(1'800'000'000'000 - i * 1000);
        // Actions alternate between even and odd indexes, and the profile cycles through 16 ids,
        // so event 18 names the same profile as event 2.
        e.action = i % 2 ? "profile_updated" : "profile_disabled";
        e.profile_id = fmt::format("3f6c1d2e-8a4b-4c5d-9e0f-{:012}", i % 16);
        e.profile_name = fmt::format("Workstation {}", i % 16);
        e.device_id = device_id;
        e.details = "revoked_sessions=0";
    }
    // Comes after the loop because it supplies the hashes and signatures, which the loop leaves
    // unset, and they have to cover the finished fields.
    if (!wmx_common::reanchor_audit_chain(events, secret_key)) {
        std::abort();
    }
    return events;
}

// Turns 88 base64 characters, padding included, into the 64 signature bytes. With no end pointer
// given, libsodium refuses trailing characters, and it refuses more bytes than fit; the length
// check catches a text that decodes cleanly but is too short.
Signature decoded_signature(const std::string& text) {
    Signature out{};
    std::size_t length = 0;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        length != out.size()) {
        std::abort();
    }
    return out;
}

// The signed message is the hash as it stands in the event, character by character, so callers
// pass its text without decoding it. A mismatch aborts, which keeps an early failure out of the
// figures.
void raw_verify(const Signature& signature, const char* hash, std::size_t length,
                const wmx_common::AuditPublicKey& public_key) {
    if (crypto_sign_ed25519_verify_detached(signature.data(),
                                            reinterpret_cast<const std::uint8_t*>(hash), length,
                                            public_key.data()) != 0) {
        std::abort();
    }
}

// Both chain figures use this for building the events and for counting items, so their rates stay
// comparable.
constexpr std::size_t kChainLength = 10'000;

void BM_VerifyAuditChain(benchmark::State& state) {
    const Keys keys;
    const AuditEvents events = signed_events(kChainLength, keys.secret_key, "123456789");
    for (auto _ : state) {
        if (!wmx_common::verify_audit_chain(events, keys.public_key)) {
            std::abort();
        }
    }
    // Counts events rather than chains: 5 passes report 50,000 items.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kChainLength));
}
BENCHMARK(BM_VerifyAuditChain)->Unit(benchmark::kMillisecond);

void BM_VerifyAuditChainRawBaseline(benchmark::State& state) {
    const Keys keys;
    const AuditEvents events = signed_events(kChainLength, keys.secret_key, "123456789");
    // Decoded before the loop, so only the signature checks are timed. The order follows the
    // events, as the loop pairs both by index.
    std::vector<Signature> signatures;
    for (const auto& e : events) {
        signatures.push_back(decoded_signature(e.signature));
    }
    for (auto _ : state) {
        for (std::size_t i = 0; i < events.size(); ++i) {
            raw_verify(signatures[i], events[i].event_hash.data(), events[i].event_hash.size(),
                       keys.public_key);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kChainLength));
}
BENCHMARK(BM_VerifyAuditChainRawBaseline)->Unit(benchmark::kMillisecond);

// A configuration store in a temporary folder holding a signed log of 200 events under its own
// device key.
struct StoredLog {
    StoredLog() {
        system.home = temp.path() / "home";
        const auto pair = store.device().get_key_pair();
        store.device().wait_for_key_pair_stores();
        // std::copy does not check the target's size, so the pair's keys may not be longer than
        // the two audit key types.
        std::copy(pair.public_key.begin(), pair.public_key.end(), public_key.begin());
        std::copy(pair.secret_key.begin(), pair.secret_key.end(), secret_key.begin());
        PoisoningMutex::Guard guard(audit.lock());
        // Signed with the store's own key and device id, which lets the view accept the log;
        // BM_AuditView aborts if it does not.
        if (!audit.store_local_access_audit(
                signed_events(200, secret_key, store.device().get_id()))) {
            std::abort();
        }
        // Must follow the signing, because the member is all zeros from here on. Checking
        // signatures needs only the public key.
        sodium_memzero(secret_key.data(), secret_key.size());
        // Read back from the store, so the baseline parses the stored text itself.
        text = store.options().get_option(
            std::string(tarnwick::local_access_profiles::kLocalAccessAuditOption));
    }

    test_support::TempDir temp;
    test_support::FakeSystem system;
    wmx_common::config::ConfigStore store{system, platform::real_file_system()};
    // Built over store and system, so it stands after both and is destroyed before them.
    LocalAccessAudit audit{store, system};
    wmx_common::AuditPublicKey public_key{};
    wmx_common::AuditSecretKey secret_key{};
    std::string text;
};

void BM_AuditView(benchmark::State& state) {
    StoredLog log;
    for (auto _ : state) {
        const std::string view = log.audit.local_access_audit_json();
        // A refused log would show the one integrity row instead.
        if (view.find("audit_integrity_error") != std::string::npos) {
            std::abort();
        }
        benchmark::DoNotOptimize(view);
    }
    // Reports the size of the stored log, not of the view, and gives the same measure in both
    // audit view figures.
    state.counters["stored_bytes"] = static_cast<double>(log.text.size());
}
BENCHMARK(BM_AuditView)->Unit(benchmark::kMicrosecond);

void BM_AuditViewBaseline(benchmark::State& state) {
    StoredLog log;
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse(log.text.data(), log.text.size());
        for (const auto& event : document.GetArray()) {
            const auto& hash = event["event_hash"];
            // The signature arrives as text in each pass, so decoding it is timed here, unlike in
            // the chain baseline. The hash pointer refers into the document and is used before the
            // pass ends.
            raw_verify(decoded_signature(event["signature"].GetString()), hash.GetString(),
                       hash.GetStringLength(), log.public_key);
        }
    }
    state.counters["stored_bytes"] = static_cast<double>(log.text.size());
}
BENCHMARK(BM_AuditViewBaseline)->Unit(benchmark::kMicrosecond);

}  // namespace
