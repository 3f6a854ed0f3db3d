// Fuzz target for the stored local access audit log: arbitrary bytes as the stored option go
// through the loader (which may re-sign and store a log of legacy events). What it loads must
// follow the field rules, stay within the event limit and verify under the device public key;
// stored back, it must read back equal and load again unchanged. Otherwise the process aborts.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_store.hpp"
#include "local_access_profiles/audit_log.hpp"
#include "wmx_common/audit_chain.hpp"

namespace {

using tarnwick::local_access_profiles::AuditEvents;
using tarnwick::local_access_profiles::LocalAccessAudit;
using tarnwick::local_access_profiles::PoisoningMutex;

LocalAccessAudit& audit() {
    auto& fuzz = fuzz_support::FuzzStore::instance();
    static auto* instance = new LocalAccessAudit(*fuzz.store, fuzz.system);
    return *instance;
}

wmx_common::AuditPublicKey device_public_key() {
    const auto pair = fuzz_support::FuzzStore::instance().store->device().get_key_pair();
    wmx_common::AuditPublicKey key{};
    if (pair.public_key.size() != key.size()) {
        std::abort();
    }
    std::copy(pair.public_key.begin(), pair.public_key.end(), key.begin());
    return key;
}

void check_loaded(const AuditEvents& loaded) {
    using tarnwick::local_access_profiles::follows_audit_field_rules;
    if (loaded.size() > tarnwick::local_access_profiles::kMaxAuditEvents ||
        !std::all_of(loaded.begin(), loaded.end(), follows_audit_field_rules) ||
        !wmx_common::verify_audit_chain(loaded, device_public_key())) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string key(tarnwick::local_access_profiles::kLocalAccessAuditOption);
    auto& store = *fuzz_support::FuzzStore::instance().store;
    store.options().set_option(key, std::string(reinterpret_cast<const char*>(data), size));
    PoisoningMutex::Guard guard(audit().lock());
    const AuditEvents loaded = audit().load_local_access_audit();
    if (loaded.empty()) {
        return 0;
    }
    check_loaded(loaded);
    if (!audit().store_local_access_audit(loaded)) {
        std::abort();
    }
    const auto reread =
        tarnwick::local_access_profiles::parse_audit_events(store.options().get_option(key));
    if (!reread || *reread != loaded) {
        std::abort();
    }
    if (audit().load_local_access_audit() != loaded) {
        std::abort();
    }
    return 0;
}
