// Local access profiles: opening one protected verifier against libsodium's own two steps on the
// same key input (SHA-256, then the secret box open), and loading a list of 16 sealed profiles
// against a packaged JSON parser's document parse of the same text plus those 16 raw openings.
#include <sodium.h>

#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <rapidjson/document.h>

#include "local_access_profiles/profile_store.hpp"
#include "support/fake_system.hpp"
#include "support/temp_dir.hpp"
#include "wmx_common/config/config_store.hpp"
#include "wmx_common/config/passwords.hpp"
#include "wmx_common/config/stored_secrets.hpp"
#include "wmx_common/protected_verifier.hpp"

namespace {

using tarnwick::local_access_profiles::LocalAccessProfiles;
using tarnwick::local_access_profiles::PoisoningMutex;

// Holds a configuration store in a temporary folder, plus copies of the two device inputs that the
// raw baseline needs to derive the same keys. The store is built over system, so it is declared
// after it and destroyed before it.
struct Fixture {
    Fixture() {
        // The home path is set before the first device call below, so the key pair is looked up
        // under the temporary folder.
        system.home = temp.path() / "home";
        secret_key = store.device().get_key_pair().secret_key;
        store.device().wait_for_key_pair_stores();
        machine_uid = store.machine().get_machine_uid();
    }
    std::string seal(const std::string& id) {
        // One non-zero byte is enough, since the cost of opening the box depends on the length and
        // not on the content.
        wmx_common::Verifier v{};
        v[3] = 9;
        return *wmx_common::ProtectedVerifiers(store.device(), store.machine()).seal(id, v);
    }
    // The key input of one id, assembled as the seal assembles it from the inputs at hand.
    std::string key_input(std::string_view id) const {
        // The parts are label, id, secret key and machine uid with a zero byte between them, so
        // the ids "a" and "ab" cannot run into the next part and give equal input. Order and
        // separators must match the real seal, or raw_open aborts.
        std::string input(wmx_common::kVerifierKeyLabel);
        input += '\0';
        input += id;
        input += '\0';
        input.append(secret_key.begin(), secret_key.end());
        input += '\0';
        input.append(machine_uid.begin(), machine_uid.end());
        return input;
    }

    test_support::TempDir temp;
    test_support::FakeSystem system;
    wmx_common::config::ConfigStore store{system, platform::real_file_system()};
    wmx_common::Bytes secret_key;
    wmx_common::Bytes machine_uid;
};

// The blob is a 24-byte nonce followed by the box, which is a 16-byte tag and the encrypted
// verifier. It must be 72 bytes long (24 + 16 + 32), because libsodium writes the blob's size less
// 40 bytes into the 32-byte array.
void raw_open(const std::string& input, const std::vector<std::uint8_t>& blob) {
    std::array<std::uint8_t, 32> key{};
    crypto_hash_sha256(key.data(), reinterpret_cast<const std::uint8_t*>(input.data()),
                       input.size());
    std::array<std::uint8_t, 32> verifier{};
    if (crypto_secretbox_open_easy(verifier.data(), blob.data() + 24, blob.size() - 24, blob.data(),
                                   key.data()) != 0) {
        // A failed opening stops before decryption and would look fast, so it ends the run instead
        // of being counted.
        std::abort();
    }
    benchmark::DoNotOptimize(verifier);
}

// Decodes what follows the first colon: in "ab:cd" the colon is at 2 and decoding starts at 3.
// Without a colon, npos + 1 wraps to 0 and the whole text is decoded.
std::vector<std::uint8_t> blob_of(const std::string& sealed) {
    return *wmx_common::password_security::decode_base64(sealed.substr(sealed.find(':') + 1));
}

void BM_OpenVerifier(benchmark::State& state) {
    Fixture f;
    const std::string sealed = f.seal("profile-1");
    wmx_common::ProtectedVerifiers verifiers(f.store.device(), f.store.machine());
    for (auto _ : state) {
        benchmark::DoNotOptimize(verifiers.open("profile-1", sealed));
    }
}
BENCHMARK(BM_OpenVerifier);

// Decoding and key input assembly happen once, before the loop, so only the hash and the box
// opening are timed.
void BM_OpenVerifierRawBaseline(benchmark::State& state) {
    Fixture f;
    const auto blob = blob_of(f.seal("profile-1"));
    const std::string input = f.key_input("profile-1");
    for (auto _ : state) {
        raw_open(input, blob);
    }
}
BENCHMARK(BM_OpenVerifierRawBaseline);

// The number is padded to twelve digits, so 7 becomes 000000000007 and every id is distinct. Each
// verifier is sealed under its own id and therefore needs its own key when opened. Doubled braces
// in the format stand for single ones.
std::string sixteen_profiles(Fixture& f) {
    std::string list = "[";
    for (int i = 0; i < 16; ++i) {
        const std::string id = fmt::format("3f6c1d2e-8a4b-4c5d-9e0f-{:012}", i);
        list += fmt::format(
            R"({}{{"id":"{}","name":"Workstation {}","scope":"full_control","permissions":null,)"
            R"("protected_verifier":"{}","enabled":true,"created_at":1700000000000,)"
            R"("expires_at":0,"schedule":{{"weekdays":[1,2,3,4,5],"start_minute":480,)"
            R"("end_minute":1020}}}})",
            i ? "," : "", id, i, f.seal(id));
    }
    return list + "]";
}

void BM_LoadSixteenProfiles(benchmark::State& state) {
    Fixture f;
    f.store.options().set_option(std::string(wmx_common::config::kLocalAccessProfilesOption),
                                 sixteen_profiles(f));
    LocalAccessProfiles profiles(f.store, f.system);
    for (auto _ : state) {
        // The lock is taken anew in each pass and held until the loaded list has been checked, so
        // its cost is part of the figure.
        PoisoningMutex::Guard guard(profiles.lock());
        auto loaded = profiles.load_local_access_profiles();
        // A shorter list would mean less work done, so anything but 16 profiles ends the run.
        if (loaded.size() != 16) {
            std::abort();
        }
        benchmark::DoNotOptimize(loaded);
    }
}
BENCHMARK(BM_LoadSixteenProfiles);

void BM_LoadSixteenProfilesBaseline(benchmark::State& state) {
    Fixture f;
    const std::string text = sixteen_profiles(f);
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse(text.data(), text.size());
        for (const auto& profile : document.GetArray()) {
            const auto& id = profile["id"];
            // Here key input and base64 decoding are inside the timing, once per profile. The id
            // is passed as a view into the document, which lives until the end of the pass.
            raw_open(f.key_input({id.GetString(), id.GetStringLength()}),
                     blob_of(profile["protected_verifier"].GetString()));
        }
    }
}
BENCHMARK(BM_LoadSixteenProfilesBaseline);

}  // namespace
