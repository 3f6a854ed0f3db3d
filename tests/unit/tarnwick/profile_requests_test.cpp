// Profile changes on a configuration store on a fake platform: each refusal of an upsert in the
// order the rules run, leaving the list and the log as they were; the accepted edges; updates
// that keep the verifier; the audit action of each change; deletes; the revocation of a
// profile's connections; and the poisoned lock.
#include "local_access_profiles/profile_requests.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "local_access_profiles/session_revocation.hpp"
#include "local_access_test_support.hpp"
#include "platform/log.hpp"
#include "wmx_common/config/passwords.hpp"
#include "wmx_common/config/stored_secrets.hpp"
#include "wmx_common/protected_verifier.hpp"

namespace {

using namespace tarnwick::local_access_profiles;
using tarnwick::ipc::ActiveConnection;
using tarnwick::ipc::ActiveConnections;

const std::string kProfilesKey(wmx_common::config::kLocalAccessProfilesOption);
const std::string kAuditKey(kLocalAccessAuditOption);
const std::string kPassword = "Secret-pass1";

std::string upsert_json(const std::string& members) {
    return R"({"name":"Desk","scope":"view_only","password":")" + kPassword + "\"" +
           (members.empty() ? "" : "," + members) + "}";
}

class LocalAccessRequestsTest : public local_access_test::LocalAccessTest {
  protected:
    LocalAccessProfileRequests& requests() {
        if (!requests_) {
            profiles_ = std::make_unique<LocalAccessProfiles>(store(), system);
            audit_ = std::make_unique<LocalAccessAudit>(store(), system);
            requests_ = std::make_unique<LocalAccessProfileRequests>(store(), *profiles_, *audit_,
                                                                     connections);
        }
        return *requests_;
    }
    LocalAccessProfiles& profiles() {
        requests();
        return *profiles_;
    }
    std::string upsert(const std::string& value) {
        auto status = requests().upsert_local_access_profile(value);
        return status ? "ok" : status.error().text;
    }
    std::string remove(const std::string& value) {
        auto status = requests().delete_local_access_profile(value);
        return status ? "ok" : status.error().text;
    }
    ProfileList list() {
        auto parsed = parse_stored_profiles(store().options().get_option(kProfilesKey));
        return parsed ? *parsed : ProfileList{};
    }
    AuditEvents log() {
        auto parsed = parse_audit_events(store().options().get_option(kAuditKey));
        return parsed ? *parsed : AuditEvents{};
    }
    std::string create(const std::string& members = "") {
        EXPECT_EQ(upsert(upsert_json(members)), "ok") << members;
        return list().empty() ? std::string() : list().back().id;
    }
    std::int64_t now_ms() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(system.clock_start).count();
    }

    ActiveConnections connections;

  private:
    std::unique_ptr<LocalAccessProfiles> profiles_;
    std::unique_ptr<LocalAccessAudit> audit_;
    std::unique_ptr<LocalAccessProfileRequests> requests_;
};

TEST_F(LocalAccessRequestsTest, RefusalsChangeNothing) {
    const std::string existing = create();
    const std::string keep_list = store().options().get_option(kProfilesKey);
    const std::string keep_log = store().options().get_option(kAuditKey);
    const std::string rule =
        "Password must contain at least 8 characters, a number, and upper/lower case letters";
    const std::string id = R"("id":")" + existing + "\"";
    // The reader's own messages are not fixed; every other text is compared whole.
    const std::string reader = "Invalid local access profile: ";
    const std::pair<std::string, std::string> cases[] = {
        {"not json", reader},
        {R"({"scope":"view_only"})", "Invalid local access profile: missing field `name`"},
        {R"(["Desk","view_only"])",
         "Invalid local access profile: invalid length 2, expected struct "
         "LocalAccessProfileUpsert with 8 elements"},
        {upsert_json("") + " x", reader},
        {R"({"name":" \u3000 ","scope":"view_only"})", "Profile name is required"},
        {R"({"name":")" + std::string(65, 'n') + R"(","scope":"view_only"})",
         "Profile name must not exceed 64 characters"},
        {R"({"name":"a\u0007b","scope":"view_only"})",
         "Profile name must not contain control characters"},
        {R"({"name":"Desk","scope":"view_only"})",
         "Password is required for a new local access profile"},
        {R"({"name":"Desk","scope":"view_only","password":"Abcdef1"})", rule},
        // Seven characters in nine bytes.
        {R"({"name":"Desk","scope":"view_only","password":"Abcd\u00e9f\u0661"})", rule},
        {R"({"name":"Desk","scope":"view_only","password":"abcdefg1"})", rule},
        {R"({"name":"Desk","scope":"view_only","password":"ABCDEFG1"})", rule},
        {R"({"name":"Desk","scope":"view_only","password":"Abcdefgh"})", rule},
        {upsert_json(R"("permissions":{"clipboard":true})"),
         "Screen access is required for remote-session permissions"},
        {upsert_json(R"("permissions":{"screen":true,"block_input":true})"),
         "Keyboard control is required to block local input"},
        {upsert_json(R"("permissions":{})"), "At least one access permission is required"},
        {upsert_json(R"("expires_at":-1)"), "Profile expiration must not be negative"},
        {upsert_json(fmt::format(R"("expires_at":{})", now_ms())),
         "Profile expiration must be in the future"},
        {upsert_json(R"("schedule":{"weekdays":[],"start_minute":0,"end_minute":1})"),
         "Schedule must contain valid weekdays"},
        {upsert_json(R"("schedule":{"weekdays":[1],"start_minute":0,"end_minute":1441})"),
         "Schedule must contain a valid time range"},
        // An existing profile skips the password requirement, not the rules after it.
        {R"({"name":"Desk","scope":"view_only","permissions":{},)" + id + "}",
         "At least one access permission is required"},
    };
    for (const auto& [value, error] : cases) {
        const int before = renames();
        const std::string got = upsert(value);
        if (error == reader) {
            EXPECT_TRUE(got.starts_with(error) && got.size() > error.size())
                << value << ": " << got;
        } else {
            EXPECT_EQ(got, error) << value;
        }
        EXPECT_EQ(renames(), before) << value;
        EXPECT_EQ(store().options().get_option(kProfilesKey), keep_list);
        EXPECT_EQ(store().options().get_option(kAuditKey), keep_log);
    }
    // The refusal texts never hold the value read (a password in the wrong slot, say).
    EXPECT_EQ(upsert(R"({"name":"Desk","scope":"Secret-pass1"})").find("Secret"),
              std::string::npos);
    EXPECT_EQ(upsert(R"(["Desk",5])").find("Desk"), std::string::npos);
}

TEST_F(LocalAccessRequestsTest, AcceptedEdges) {
    const std::string name(64, 'n');
    EXPECT_EQ(upsert(R"({"name":"  )" + name +
                     R"( \n","scope":"file_transfer_only","password":"\u03a9mega\u0661abc",)"
                     R"("schedule":{"weekdays":[7],"start_minute":0,"end_minute":1440},)"
                     R"("id":"no-such-id","verifier_hex":"00","protected_verifier":"x"})"),
              "ok");
    const auto stored = list();
    ASSERT_EQ(stored.size(), 1u);
    const auto& p = stored[0];
    EXPECT_EQ(p.name, name);
    EXPECT_TRUE(std::regex_match(
        p.id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << p.id;
    EXPECT_EQ(p.verifier_hex, "");
    EXPECT_EQ(p.protected_verifier.size(), 116u);
    EXPECT_EQ(p.permissions, default_permissions_for_scope(LocalAccessScope::FileTransferOnly));
    EXPECT_EQ(p.created_at, now_ms());
    EXPECT_TRUE(p.enabled);
    // The verifier is the salted SHA-256 of the password, sealed for the profile's id.
    auto opened = wmx_common::ProtectedVerifiers(store().device(), store().machine())
                      .open(p.id, p.protected_verifier);
    ASSERT_TRUE(opened.ok());
    const std::string password =
        "\xce\xa9mega\xd9\xa1"
        "abc";
    const std::string salt = store().passwords().get_salt();
    EXPECT_EQ(*opened,
              wmx_common::password_security::hash_with_salt(
                  {reinterpret_cast<const std::uint8_t*>(password.data()), password.size()},
                  {reinterpret_cast<const std::uint8_t*>(salt.data()), salt.size()}));
    // Both array forms: the request and its nested records.
    EXPECT_EQ(upsert(R"(["", "Lab", "view_only", [true, true], "Secret-pass1", false, 0,)"
                     R"( [[1, 2], 60, 120]])"),
              "ok");
    ASSERT_EQ(list().size(), 2u);
    EXPECT_FALSE(list()[1].enabled);
    EXPECT_EQ(list()[1].schedule, (LocalAccessSchedule{{1, 2}, 60, 120}));
    EXPECT_EQ(upsert(R"(["", "Lab2", "view_only"])"),
              "Password is required for a new local access profile");
}

// Each password just meets the rule: eight characters, one of them numeric, one lower-case and
// one upper-case, counted in characters and by Unicode class, not by bytes or ASCII ranges.
TEST_F(LocalAccessRequestsTest, PasswordsThatMeetTheRule) {
    const std::string passwords[] = {
        "Abcdef12",      "aaaaaaB1", "1aaaaaaB",
        "Abcdefg\u0661",  // ARABIC-INDIC DIGIT ONE, Nd
        "Abcdefg\u00bd",  // VULGAR FRACTION ONE HALF, No
        "Abcdefg\u2160",  // ROMAN NUMERAL ONE, Nl
        "\u00c9bcdefg1",  // LATIN CAPITAL LETTER E WITH ACUTE
        "ABCDEF\u00e91",  // LATIN SMALL LETTER E WITH ACUTE
    };
    for (const auto& password : passwords) {
        EXPECT_EQ(upsert(R"({"name":"Desk","scope":"view_only","password":")" + password + "\"}"),
                  "ok")
            << password;
    }
    EXPECT_EQ(list().size(), std::size(passwords));
}

TEST_F(LocalAccessRequestsTest, SixteenProfilesAtMostButEachStillChanges) {
    std::vector<std::string> ids;
    for (int i = 0; i < 16; ++i) {
        ids.push_back(create());
    }
    EXPECT_EQ(upsert(upsert_json("")), "No more than 16 local access profiles are allowed");
    // The limit comes before the password requirement of a new profile.
    EXPECT_EQ(upsert(R"({"name":"Desk","scope":"view_only"})"),
              "No more than 16 local access profiles are allowed");
    EXPECT_EQ(upsert(upsert_json(R"("id":")" + ids[7] + R"(","name":"Renamed")")),
              "Invalid local access profile: duplicate field `name`");
    EXPECT_EQ(upsert(R"({"name":"Renamed","scope":"view_only","id":" )" + ids[7] + " \"}"), "ok");
    EXPECT_EQ(list().size(), 16u);
    EXPECT_EQ(list()[7].name, "Renamed");
}

TEST_F(LocalAccessRequestsTest, UpdateWithoutPasswordKeepsTheVerifierAndCreationTime) {
    const std::string id = create();
    const auto before = list()[0];
    system.clock_start += std::chrono::seconds(3);
    ASSERT_EQ(
        upsert(R"({"name":"Other","scope":"full_control","enabled":false,"id":")" + id + "\"}"),
        "ok");
    const auto after = list()[0];
    EXPECT_EQ(after.id, before.id);
    EXPECT_EQ(after.created_at, before.created_at);
    EXPECT_EQ(after.protected_verifier, before.protected_verifier);
    EXPECT_EQ(after.verifier_hex, before.verifier_hex);
    EXPECT_EQ(after.name, "Other");
    EXPECT_EQ(after.permissions, default_permissions_for_scope(LocalAccessScope::FullControl));
    // A new password makes a new verifier.
    ASSERT_EQ(upsert(upsert_json(R"("id":")" + id + "\"")), "ok");
    EXPECT_NE(list()[0].protected_verifier, before.protected_verifier);
}

TEST_F(LocalAccessRequestsTest, EachChangeRecordsItsAction) {
    const std::string id = create();
    const std::string change = R"({"name":"Desk","scope":"view_only","id":")" + id + "\",";
    ASSERT_EQ(upsert(change + R"("enabled":true})"), "ok");
    ASSERT_EQ(upsert(change + R"("enabled":false})"), "ok");
    ASSERT_EQ(upsert(change + R"("enabled":false})"), "ok");
    ASSERT_EQ(upsert(change + R"("enabled":true})"), "ok");
    ASSERT_EQ(remove(id), "ok");
    std::vector<std::string> actions;
    for (const auto& e : log()) {
        actions.push_back(e.action);
        EXPECT_EQ(e.profile_id, id);
        EXPECT_EQ(e.profile_name, "Desk");
        EXPECT_EQ(e.details, "revoked_sessions=0");
        EXPECT_EQ(e.peer_id, "");
        EXPECT_EQ(e.device_id, store().device().get_id());
    }
    EXPECT_EQ(actions,
              (std::vector<std::string>{"profile_deleted", "profile_enabled", "profile_updated",
                                        "profile_disabled", "profile_updated", "profile_created"}));
}

std::string legacy_json(const std::string& id, const std::string& name, char digit = 'a') {
    return R"({"id":")" + id + R"(","name":")" + name +
           R"(","scope":"view_only","verifier_hex":")" + std::string(64, digit) +
           R"(","enabled":true,"created_at":1})";
}

// One delete can remove profiles of several stored ids; each stored id is revoked and recorded
// once, under the name of its first profile.
TEST_F(LocalAccessRequestsTest, DeleteMatchesTrimmedIdsAndRecordsEachStoredId) {
    store().options().set_option(
        kProfilesKey,
        fmt::format("[{},{},{},{}]", legacy_json(" p1 ", "A"), legacy_json("p1", "B", 'b'),
                    legacy_json(" p1 ", "C", 'c'), legacy_json("p2", "D")));
    const std::string other = create();
    auto [sender, receiver] = tarnwick::ipc::data_channel();
    connections.add({0, std::string(" p1 "), sender});
    connections.add({0, std::string(" p1 "), sender});
    connections.add({0, std::string("p1"), sender});
    connections.add({0, std::string("p2"), sender});
    capture->clear();
    EXPECT_EQ(remove("\tp1\n"), "ok");
    std::vector<std::string> left;
    for (const auto& p : list()) {
        left.push_back(p.id);
    }
    EXPECT_EQ(left, (std::vector<std::string>{"p2", other}));
    // Newest first: the stored ids as they were, in list order.
    const auto events = log();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2].action, "profile_created");
    const std::vector<std::vector<std::string>> deleted = {
        {events[0].action, events[0].profile_id, events[0].profile_name, events[0].details},
        {events[1].action, events[1].profile_id, events[1].profile_name, events[1].details}};
    EXPECT_EQ(deleted, (std::vector<std::vector<std::string>>{
                           {"profile_deleted", "p1", "B", "revoked_sessions=1"},
                           {"profile_deleted", " p1 ", "A", "revoked_sessions=2"}}));
    int closes = 0;
    while (receiver->try_receive()) {
        ++closes;
    }
    EXPECT_EQ(closes, 3);
    EXPECT_TRUE(
        capture->contains("Revoked 2 active local access profile session(s): profile_id= p1 "));
    EXPECT_TRUE(
        capture->contains("Revoked 1 active local access profile session(s): profile_id=p1"));

    const std::string keep_log = store().options().get_option(kAuditKey);
    EXPECT_EQ(remove("p1"), "Local access profile was not found");
    EXPECT_EQ(remove(" "), "Local access profile was not found");
    EXPECT_EQ(store().options().get_option(kAuditKey), keep_log);
}

// The stored list holds a legacy verifier, which every load seals: a refused change must not
// write that back, and the first accepted change stores it with its own list.
TEST_F(LocalAccessRequestsTest, RefusedChangesLeaveALegacyListUnwritten) {
    const std::string planted = fmt::format("[{}]", legacy_json("p1", "Desk"));
    store().options().set_option(kProfilesKey, planted);
    const std::string change = R"({"name":"Desk","scope":"view_only","id":"p1",)";
    const std::pair<std::string, std::string> upserts[] = {
        {upsert_json("").replace(upsert_json("").find(kPassword), kPassword.size(), "weak"),
         "Password must contain at least 8 characters, a number, and upper/lower case letters"},
        {change + R"("password":"weak"})",
         "Password must contain at least 8 characters, a number, and upper/lower case letters"},
        {change + R"("permissions":{}})", "At least one access permission is required"},
        {change + R"("expires_at":1})", "Profile expiration must be in the future"},
    };
    const auto unchanged = [&](const std::string& what) {
        EXPECT_EQ(store().options().get_option(kProfilesKey), planted) << what;
        EXPECT_EQ(store().options().get_option(kAuditKey), "") << what;
    };
    store().device().get_key_pair();  // made and stored before the count starts
    const int before = renames();
    for (const auto& [value, error] : upserts) {
        EXPECT_EQ(upsert(value), error) << value;
        unchanged(value);
    }
    EXPECT_EQ(remove("nobody"), "Local access profile was not found");
    unchanged("delete");
    EXPECT_EQ(renames(), before);
    // A refusal that comes after the password is hashed.
    store().device().edit([](wmx_common::config::Config& record) {
        record.password = wmx_common::password_security::password_verifier("Other-pass1", "");
        record.salt.clear();
        return true;
    });
    EXPECT_EQ(upsert(change + R"("password":"Secret-pass1"})"), "Password salt is unavailable");
    unchanged("salt");

    ASSERT_EQ(upsert(change + R"("name":"Renamed"})"),
              "Invalid local access profile: duplicate field `name`");
    ASSERT_EQ(upsert(R"({"name":"Renamed","scope":"view_only","id":"p1"})"), "ok");
    const auto stored = list();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].name, "Renamed");
    EXPECT_EQ(stored[0].verifier_hex, "");
    auto opened = wmx_common::ProtectedVerifiers(store().device(), store().machine())
                      .open("p1", stored[0].protected_verifier);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(*opened, *wmx_common::decode_legacy_verifier(std::string(64, 'a')));
}

TEST_F(LocalAccessRequestsTest, UnreadableStoredListIsNotReplaced) {
    store().options().set_option(kProfilesKey, "{}");
    EXPECT_EQ(upsert(upsert_json("")), "Local access profile storage is unavailable");
    EXPECT_EQ(remove("p1"), "Local access profile was not found");
    EXPECT_EQ(store().options().get_option(kProfilesKey), "{}");
    EXPECT_EQ(store().options().get_option(kAuditKey), "");
}

TEST_F(LocalAccessRequestsTest, EmptySaltRefusesANewPassword) {
    store().device().edit([](wmx_common::config::Config& record) {
        record.password = wmx_common::password_security::password_verifier("Other-pass1", "");
        record.salt.clear();
        return true;
    });
    EXPECT_EQ(upsert(upsert_json("")), "Password salt is unavailable");
    EXPECT_EQ(store().options().get_option(kProfilesKey), "");
}

TEST_F(LocalAccessRequestsTest, ChangesRevokeTheProfilesConnections) {
    const std::string id = create();
    auto [live, receiver] = tarnwick::ipc::data_channel();
    auto [gone, dropped] = tarnwick::ipc::data_channel();
    dropped.reset();
    connections.add({0, id, live});
    connections.add({0, id, gone});
    connections.add({0, std::string("other"), live});
    connections.add({0, std::nullopt, live});
    capture->clear();
    ASSERT_EQ(upsert(R"({"name":"Desk","scope":"view_only","id":")" + id + "\"}"), "ok");
    EXPECT_EQ(log()[0].details, "revoked_sessions=2");
    auto message = receiver->try_receive();
    ASSERT_TRUE(message.has_value());
    EXPECT_TRUE(std::holds_alternative<tarnwick::ipc::data::Close>(*message));
    EXPECT_FALSE(receiver->try_receive().has_value());
    EXPECT_TRUE(capture->contains(
        fmt::format("Revoked 2 active local access profile session(s): profile_id={}", id)));

    capture->clear();
    EXPECT_EQ(tarnwick::local_access_profiles::revoke_local_access_sessions(connections, "nobody"),
              0u);
    EXPECT_EQ(tarnwick::local_access_profiles::revoke_local_access_sessions(connections, ""), 0u);
    EXPECT_TRUE(capture->messages().empty());
    ASSERT_EQ(remove(id), "ok");
    EXPECT_EQ(log()[0].details, "revoked_sessions=2");
}

TEST_F(LocalAccessRequestsTest, PoisonedLockRefusesChanges) {
    create();
    try {
        PoisoningMutex::Guard guard(profiles().lock());
        throw std::runtime_error("abnormal end");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(upsert(upsert_json("")), "Local access profile storage is unavailable");
    EXPECT_EQ(remove(list()[0].id), "Local access profile storage is unavailable");
    EXPECT_EQ(requests().list_local_access_profiles_json(), "[]");
    EXPECT_EQ(list().size(), 1u);
}

}  // namespace
