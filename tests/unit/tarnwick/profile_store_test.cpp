// The stored profile list on a configuration store on a fake platform: what loads, what is
// dropped, logged and written back, the legacy migration, the read-back of a store, the lock
// and the list view.
#include "local_access_profiles/profile_store.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "local_access_test_support.hpp"
#include "platform/log.hpp"
#include "wmx_common/config/passwords.hpp"
#include "wmx_common/protected_verifier.hpp"

namespace {

using namespace tarnwick::local_access_profiles;
using wmx_common::Verifier;

const std::string kKey(wmx_common::config::kLocalAccessProfilesOption);
const std::string kHex = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";

// A stored profile object; `verifier_members` is "" or members that each end with ",".
std::string profile_json(const std::string& id, const std::string& verifier_members,
                         const std::string& name = "Desk", const std::string& schedule = "null") {
    return fmt::format(
        R"({{"id":"{}","name":"{}","scope":"view_only","permissions":null,{}"enabled":true,)"
        R"("created_at":10,"expires_at":0,"schedule":{}}})",
        id, name, verifier_members, schedule);
}

class LocalAccessStoreTest : public local_access_test::LocalAccessTest {
  protected:
    LocalAccessProfiles& profiles() {
        if (!profiles_) {
            profiles_ = std::make_unique<LocalAccessProfiles>(store(), system);
        }
        return *profiles_;
    }
    void restart_all() {
        profiles_.reset();
        restart();
    }
    void plant(const std::string& text) { store().options().set_option(kKey, text); }
    std::string stored() { return store().options().get_option(kKey); }
    std::string sealed_members(const std::string& id) {
        Verifier v{};
        v[0] = 7;
        auto sealed =
            wmx_common::ProtectedVerifiers(store().device(), store().machine()).seal(id, v);
        EXPECT_TRUE(sealed.ok());
        return R"("protected_verifier":")" + (sealed ? *sealed : std::string()) + "\",";
    }
    ProfileList load() {
        PoisoningMutex::Guard guard(profiles().lock());
        return profiles().load_local_access_profiles();
    }
    std::vector<std::string> ids(const ProfileList& list) {
        std::vector<std::string> out;
        for (const auto& p : list) {
            out.push_back(p.id);
        }
        return out;
    }

  private:
    std::unique_ptr<LocalAccessProfiles> profiles_;
};

TEST_F(LocalAccessStoreTest, BlankAndEmptyLoadAsNothingWithoutALineOrAWrite) {
    for (const std::string text : {"", " \n\t", "\xc2\xa0", "[]", " [ ] "}) {
        plant(text);
        const int before = renames();
        capture->clear();
        EXPECT_TRUE(load().empty()) << text;
        EXPECT_EQ(renames(), before) << text;
        EXPECT_TRUE(module_lines().empty()) << text;
        EXPECT_EQ(stored(), text);
    }
}

TEST_F(LocalAccessStoreTest, UnreadableTextLogsAtEveryLoadAndStaysAsItIs) {
    const std::string texts[] = {"{}", "[1,2]", "[" + profile_json("a", sealed_members("a")),
                                 "\xff[]", "[] []"};
    for (const auto& text : texts) {
        plant(text);
        const int before = renames();
        capture->clear();
        EXPECT_TRUE(load().empty()) << text;
        EXPECT_TRUE(load().empty()) << text;
        EXPECT_EQ(renames(), before) << text;
        ASSERT_EQ(module_lines().size(), 2u) << text;
        EXPECT_TRUE(module_lines()[0].starts_with("ERROR Failed to parse local access profiles: "))
            << text;
        EXPECT_EQ(module_lines()[0], module_lines()[1]);
        EXPECT_EQ(stored(), text);
    }
}

TEST_F(LocalAccessStoreTest, DropRules) {
    const std::string bad_schedule = R"({"weekdays":[8],"start_minute":0,"end_minute":1})";
    const std::string entries[] = {
        profile_json("keep", sealed_members("keep")),
        profile_json("  ", sealed_members("  ")),
        profile_json("noname", sealed_members("noname"), "\\u3000"),
        profile_json("sched", sealed_members("sched"), "Desk", bad_schedule),
        profile_json("other", sealed_members("someone-else")),
        profile_json("none", ""),
        profile_json("short", R"("verifier_hex":")" + kHex.substr(1) + "\","),
        profile_json("nothex", R"("verifier_hex":")" + kHex.substr(1) + "g\","),
        profile_json(" spaced id ", sealed_members(" spaced id ")),
    };
    std::string list = "[";
    for (const auto& entry : entries) {
        list += (list.size() > 1 ? "," : "") + entry;
    }
    list += "]";
    plant(list);
    const int before = renames();
    capture->clear();
    const auto loaded = load();
    EXPECT_EQ(ids(loaded), (std::vector<std::string>{"keep", " spaced id "}));
    EXPECT_EQ(module_lines(),
              std::vector<std::string>{
                  "WARN Ignoring local access profile other with an unreadable verifier"});
    // Nothing was migrated, so nothing is written and the dropped entries stay stored.
    EXPECT_EQ(renames(), before);
    EXPECT_EQ(stored(), list);
}

TEST_F(LocalAccessStoreTest, LegacyVerifiersAreSealedAndWrittenBackAtOnce) {
    const std::string lower = kHex.substr(0, 32) + "00112233445566778899aabbccddeeff";
    plant("[" + profile_json("up", R"("verifier_hex":")" + kHex + "\",") + "," +
          profile_json("low", R"("verifier_hex":")" + lower + "\",") + "]");
    const auto loaded = load();
    ASSERT_EQ(ids(loaded), (std::vector<std::string>{"up", "low"}));
    const std::string text = stored();
    EXPECT_EQ(text.find("verifier_hex"), std::string::npos) << text;
    EXPECT_EQ(text, stored_profiles_json(loaded));
    wmx_common::ProtectedVerifiers verifiers(store().device(), store().machine());
    EXPECT_EQ(verifiers.open("up", loaded[0].protected_verifier).value(),
              *wmx_common::decode_legacy_verifier(kHex));
    EXPECT_EQ(verifiers.open("low", loaded[1].protected_verifier).value(),
              *wmx_common::decode_legacy_verifier(lower));
    // A second load finds nothing to migrate and writes nothing.
    const int before = renames();
    EXPECT_EQ(load(), loaded);
    EXPECT_EQ(renames(), before);
}

TEST_F(LocalAccessStoreTest, OnlyTheFirstSixteenKeptAreExaminedAndReturned) {
    std::string list = "[";
    for (int i = 0; i < 20; ++i) {
        list += (i ? "," : "") +
                profile_json(fmt::format("p{}", i), R"("verifier_hex":")" + kHex + "\",");
    }
    plant(list + "]");
    const auto loaded = load();
    ASSERT_EQ(loaded.size(), 16u);
    EXPECT_EQ(loaded.back().id, "p15");
    // The write-back keeps the sixteen: the seventeenth was neither migrated nor kept.
    const auto reread = parse_stored_profiles(stored());
    ASSERT_TRUE(reread.ok());
    EXPECT_EQ(*reread, loaded);
}

TEST_F(LocalAccessStoreTest, FailedMigrationKeepsTheLegacyFormWithItsLine) {
    store().device().wait_for_key_pair_stores();
    store().device().edit([](wmx_common::config::Config& record) {
        record.key_pair.secret_key.assign(32, 1);
        record.key_pair.public_key.assign(32, 2);
        return true;
    });
    restart_all();
    const std::string list = "[" + profile_json("p", R"("verifier_hex":")" + kHex + "\",") + "]";
    plant(list);
    const int before = renames();
    capture->clear();
    const auto loaded = load();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].verifier_hex, kHex);
    EXPECT_EQ(loaded[0].protected_verifier, "");
    EXPECT_EQ(module_lines(),
              std::vector<std::string>{
                  "WARN Failed to migrate local access verifier for p: Device identity is "
                  "unavailable"});
    EXPECT_EQ(renames(), before);
    EXPECT_EQ(stored(), list);
}

TEST_F(LocalAccessStoreTest, StoreFailsWhenAnotherValueWins) {
    const std::string list = "[" + profile_json("p", R"("verifier_hex":")" + kHex + "\",") + "]";
    store().settings().override_settings.replace({{kKey, list}});
    capture->clear();
    const auto loaded = load();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_NE(loaded[0].protected_verifier, "");
    EXPECT_EQ(module_lines(),
              std::vector<std::string>{"WARN Failed to persist protected local access "
                                       "verifiers: Failed to store local access profiles"});
    PoisoningMutex::Guard guard(profiles().lock());
    EXPECT_EQ(profiles().store_local_access_profiles({}).error().text,
              "Failed to store local access profiles");
}

TEST_F(LocalAccessStoreTest, ViewListsEffectivePermissionsAndNeverAVerifier) {
    EXPECT_EQ(profiles().list_local_access_profiles_json(), "[]");
    plant("[" + profile_json("p", sealed_members("p")) + "]");
    EXPECT_EQ(profiles().list_local_access_profiles_json(),
              R"([{"id":"p","name":"Desk","scope":"view_only","permissions":{"screen":true,)"
              R"("keyboard":false,"clipboard":false,"file_upload":false,"file_download":false,)"
              R"("terminal":false,"port_forward":false,"audio":false,"camera":false,)"
              R"("restart":false,"recording":false,"block_input":false},"enabled":true,)"
              R"("created_at":10,"has_password":true,"expires_at":0,"schedule":null}])");
}

// While the machine UUID cannot be read, verifiers sealed under it do not open: the view must not
// write back a list without them. Once they open again, the sealed legacy verifier is written.
TEST_F(LocalAccessStoreTest, ViewKeepsProfilesWhoseVerifierFailsForNow) {
    const std::string list = "[" + profile_json("sealed", sealed_members("sealed")) + "," +
                             profile_json("legacy", R"("verifier_hex":")" + kHex + "\",") + "]";
    plant(list);
    restart_all();
    system.set_machine_uuid(platform::Error{"no uuid"});
    EXPECT_NE(profiles().list_local_access_profiles_json().find("\"legacy\""), std::string::npos);
    EXPECT_EQ(stored(), list);

    restart_all();
    system.set_machine_uuid(std::string(test_support::kUuid));
    EXPECT_EQ(ids(load()), (std::vector<std::string>{"sealed", "legacy"}));
    EXPECT_EQ(stored().find("verifier_hex"), std::string::npos);
}

TEST_F(LocalAccessStoreTest, PoisonedLockGivesTheViewAnEmptyList) {
    plant("[" + profile_json("p", sealed_members("p")) + "]");
    EXPECT_NE(profiles().list_local_access_profiles_json(), "[]");
    try {
        PoisoningMutex::Guard guard(profiles().lock());
        throw std::runtime_error("abnormal end");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(profiles().lock().poisoned());
    EXPECT_EQ(profiles().list_local_access_profiles_json(), "[]");
    // A guard that ends normally leaves a sound lock sound.
    LocalAccessProfiles other(store(), system);
    { PoisoningMutex::Guard guard(other.lock()); }
    EXPECT_FALSE(other.lock().poisoned());
}

}  // namespace
