// Fuzz target for the stored local access profile list: arbitrary bytes as the stored option go
// through the loader (which may seal legacy verifiers and write back); what it loads is stored
// and must read back equal, else the process aborts.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_store.hpp"
#include "local_access_profiles/profile_store.hpp"
#include "wmx_common/config/passwords.hpp"

namespace {

using tarnwick::local_access_profiles::LocalAccessProfiles;
using tarnwick::local_access_profiles::PoisoningMutex;

LocalAccessProfiles& profiles() {
    auto& fuzz = fuzz_support::FuzzStore::instance();
    static auto* instance = new LocalAccessProfiles(*fuzz.store, fuzz.system);
    return *instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string key(wmx_common::config::kLocalAccessProfilesOption);
    auto& store = *fuzz_support::FuzzStore::instance().store;
    store.options().set_option(key, std::string(reinterpret_cast<const char*>(data), size));
    PoisoningMutex::Guard guard(profiles().lock());
    const auto loaded = profiles().load_local_access_profiles();
    if (!profiles().store_local_access_profiles(loaded)) {
        std::abort();
    }
    const auto reread =
        tarnwick::local_access_profiles::parse_stored_profiles(store.options().get_option(key));
    if (!reread || *reread != loaded) {
        std::abort();
    }
    if (profiles().load_local_access_profiles() != loaded) {
        std::abort();
    }
    return 0;
}
