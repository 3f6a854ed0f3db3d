// The `Config` requests by name, on a store of their own: what each get answers from the store
// and the subsystems, what each set changes, its reply and its log lines, and the names that do
// nothing; and the text of the key fingerprint.
#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "handler_test_support.hpp"

namespace {

using handler_test::HandlerTest;

// The null in the value's place makes the request a get. Doubled braces are fmt's escape for
// literal ones, so get("id") gives {"t":"Config","c":["id",null]}.
std::string get(std::string_view name) {
    return fmt::format(R"({{"t":"Config","c":["{}",null]}})", name);
}
// The value goes in without JSON escaping, so a caller must pass text that can stand between JSON
// quotes as it is.
std::string set(std::string_view name, std::string_view value) {
    return fmt::format(R"({{"t":"Config","c":["{}","{}"]}})", name, value);
}
// A reply has the same shape as a set request. The value is compared as JSON text, so a newline in
// it must be written as a backslash and an n.
std::string answer(std::string_view name, std::string_view value) {
    return fmt::format(R"({{"t":"Config","c":["{}","{}"]}})", name, value);
}
// A get without an answer is sent back with its null, which differs from an answer holding empty
// text.
std::string no_answer(std::string_view name) {
    return get(name);
}

class ConfigRequestTest : public HandlerTest {
  protected:
    static constexpr const char* kId = "123456789";

    // A device with a stored ID whose key is confirmed, and nothing logged yet.
    void confirmed_device() {
        store().device().set_id(kId);
        store().device().set_key_confirmed(true);
        logs->clear();
    }
};

TEST_F(ConfigRequestTest, GetsAnswerFromTheStoreAndTheSubsystems) {
    store().device().set_id(kId);
    store().passwords().set_salt("pepper");
    store().passwords().set_unlock_pin("2468");
    // The temporary password is not set by the test, so it is read first and the reply is compared
    // with it.
    const std::string temporary = store().passwords().get_temporary_password();
    struct Case {
        std::string name;
        std::string reply;
    };
    // "rendezvous_server" puts one address with its port in front of the whole list that
    // "rendezvous_servers" gives. In "\\npepper" the part before the newline is empty because no
    // permanent password is set; the salt follows it. An unset permanent password still answers
    // with empty text, while the names at the end of the table get null.
    const Case cases[] = {
        {"id", answer("id", kId)},
        {"salt", answer("salt", "pepper")},
        {"unlock-pin", answer("unlock-pin", "2468")},
        {"trusted-devices", answer("trusted-devices", "[]")},
        {"temporary-password", answer("temporary-password", temporary)},
        {"rendezvous_servers",
         answer("rendezvous_servers", "192.0.2.10,198.51.100.10,203.0.113.10")},
        {"rendezvous_server",
         answer("rendezvous_server", "192.0.2.10:21116,192.0.2.10,198.51.100.10,203.0.113.10")},
        {"local-access-audit", answer("local-access-audit", "[audit]")},
        {"local-access-profiles", answer("local-access-profiles", "[list]")},
        {"permanent-password-set", answer("permanent-password-set", "N")},
        {"permanent-password-is-preset", answer("permanent-password-is-preset", "N")},
        {"permanent-password-storage-and-salt",
         answer("permanent-password-storage-and-salt", "\\npepper")},
        {"permanent-password", answer("permanent-password", "")},
        // Conditional names whose condition fails, and names listed in another spelling.
        {"fingerprint", no_answer("fingerprint")},
        {"hide_cm", no_answer("hide_cm")},
        {"ID", no_answer("ID")},
        {"rendezvous-servers", no_answer("rendezvous-servers")},
        {"hide-cm", no_answer("hide-cm")},
        {"", no_answer("")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reply(get(c.name)), c.reply) << c.name;
    }
    EXPECT_TRUE(handler_lines().empty());
}

TEST_F(ConfigRequestTest, AStoredPasswordIsSetButNeverHandedOut) {
    store().passwords().set_permanent_password("secret");
    const auto [storage, salt] = store().passwords().get_permanent_password_storage_and_salt();
    // An empty storage text would fail here, so the checks below cannot pass on a password that
    // was never stored.
    ASSERT_EQ(storage.substr(0, 2), "01");

    // The get answers empty text just as it does with no password set; a client learns that there
    // is one from "permanent-password-set".
    EXPECT_EQ(reply(get("permanent-password")), answer("permanent-password", ""));
    EXPECT_EQ(reply(get("permanent-password-set")), answer("permanent-password-set", "Y"));
    EXPECT_EQ(reply(get("permanent-password-storage-and-salt")),
              answer("permanent-password-storage-and-salt", storage + "\\n" + salt));
}

TEST_F(ConfigRequestTest, FingerprintOnlyOnceTheKeyIsConfirmed) {
    auto record = store().device().get_config();
    // Every public key byte is 0xab, so two bytes read "abab" and the 32 bytes make 16 equal
    // groups.
    record.key_pair.secret_key.assign(64, 0x11);
    record.key_pair.public_key.assign(32, 0xab);
    store().device().set_config(record);
    // The key pair is already in the store here, so the missing answer comes from the confirmation
    // alone.
    EXPECT_EQ(reply(get("fingerprint")), no_answer("fingerprint"));

    store().device().set_key_confirmed(true);
    std::string groups;
    for (int i = 0; i < 16; ++i) {
        // The first group has no space before it, which leaves 15 spaces between 16 groups.
        groups += i == 0 ? "abab" : " abab";
    }
    EXPECT_EQ(reply(get("fingerprint")), answer("fingerprint", groups));
}

TEST_F(ConfigRequestTest, HideCmIsAnsweredOnlyUnderAnotherAppName) {
    store().names().set_app_name("Other");
    // The other app name alone is enough to get an answer, but the value stays false until the
    // settings below are in place.
    EXPECT_EQ(reply(get("hide_cm")), answer("hide_cm", "false"));

    store().settings().override_settings.set("approve-mode", "password");
    store().settings().override_settings.set("verification-method", "use-permanent-password");
    store().settings().override_settings.set("allow-hide-cm", "Y");
    EXPECT_EQ(reply(get("hide_cm")), answer("hide_cm", "true"));
}

TEST_F(ConfigRequestTest, SilentSetsChangeTheStoreAndLogTheirName) {
    // Read before the sets, because the empty value sent for "temporary-password" is expected to
    // replace it with a different one.
    const std::string temporary = store().passwords().get_temporary_password();

    for (const auto& request : {set("salt", "pepper"), set("unlock-pin", "1357"),
                                set("temporary-password", ""), set("voice-call-input", "Mic 2")}) {
        // No reply at all is expected here, which is not the same as a reply with null.
        EXPECT_EQ(reply(request), std::nullopt) << request;
    }
    EXPECT_EQ(store().passwords().get_salt(), "pepper");
    EXPECT_EQ(store().passwords().get_unlock_pin(), "1357");
    EXPECT_NE(store().passwords().get_temporary_password(), temporary);
    // This get logs nothing, so the list below still holds just the four sets, in the order they
    // were sent.
    EXPECT_EQ(reply(get("voice-call-input")), answer("voice-call-input", "Mic 2"));
    EXPECT_EQ(handler_lines(),
              (std::vector<std::string>{"salt updated", "unlock-pin updated",
                                        "temporary-password updated", "voice-call-input updated"}));
}

TEST_F(ConfigRequestTest, PermanentPasswordSetIsAnsweredAndObeysThePolicy) {
    // Unlike the silent sets, this one is answered: Y when the password was stored, N when it was
    // refused.
    EXPECT_EQ(reply(set("permanent-password", "secret")), answer("permanent-password", "Y"));
    EXPECT_TRUE(store().passwords().has_permanent_password());
    // Taken before the policy is switched on, so the later comparison shows that the refused set
    // changed neither the storage text nor the salt.
    const auto stored = store().passwords().get_permanent_password_storage_and_salt();

    store().settings().policy_settings.set("disable-change-permanent-password", "Y");
    EXPECT_EQ(reply(set("permanent-password", "other")), answer("permanent-password", "N"));
    EXPECT_EQ(store().passwords().get_permanent_password_storage_and_salt(), stored);
    // The refused set logs the policy line and then its "updated" line too, so "updated" tells
    // that the request was handled, not that the password changed.
    EXPECT_EQ(handler_lines(), (std::vector<std::string>{"permanent-password updated",
                                                         "Changing permanent password is disabled",
                                                         "permanent-password updated"}));
}

TEST_F(ConfigRequestTest, ProfileSetsAnswerTheSubsystemsOutcome) {
    // Only the delete is made to fail; the upsert keeps the fake's own outcome and answers Y.
    fakes.profiles.delete_result = platform::Error{"Local access profile was not found"};

    EXPECT_EQ(reply(set("local-access-profile-upsert", "{}")),
              answer("local-access-profile-upsert", "Y"));
    EXPECT_EQ(reply(set("local-access-profile-delete", " p1 ")),
              answer("local-access-profile-delete", "N"));
    // The spaces around p1 reach the subsystem untrimmed, hence the two spaces after "delete".
    EXPECT_EQ(fakes.calls, (handler_test::Calls{"upsert {}", "delete  p1 "}));
    EXPECT_EQ(handler_lines(),
              (std::vector<std::string>{
                  "local-access-profile-upsert updated",
                  "Local access profile update rejected: Local access profile was not found",
                  "local-access-profile-delete updated"}));
}

TEST_F(ConfigRequestTest, SetsOfUnlistedNamesDoNothing) {
    confirmed_device();
    // Counted after the setup, whose own writes would otherwise show up as a change at the end.
    const int stores = fs.renames();
    // Several of these names are answered as gets; being readable does not make a name settable.
    for (const char* name : {"fingerprint", "hide_cm", "ID", "permanent-password-set",
                             "rendezvous_servers", "trusted-devices", ""}) {
        EXPECT_EQ(reply(set(name, "x")), std::nullopt) << name;
    }
    EXPECT_EQ(fs.renames(), stores);
    EXPECT_TRUE(fakes.calls.empty());
    // All log records are checked, not just the handler's lines, so even an "updated" line would
    // fail the test.
    EXPECT_TRUE(logs->records().empty());
}

// A new ID drops the key confirmation and restarts the server connection; the same ID, or one
// the store refuses, leaves both alone. Each logs "id updated".
TEST_F(ConfigRequestTest, IdSetFollowsUpOnlyOnAnIdTheStoreTook) {
    struct Case {
        std::string value;
        bool taken;
    };
    // The lengths 128 and 129 sit on either side of the limit. The last value is short of meaning
    // as an ID: it is text the store's own encryption produced, and it is refused.
    const Case cases[] = {
        {kId, false},
        {"987654321", true},
        {std::string(128, 'a'), true},
        {std::string(129, 'b'), false},
        {store().secrets().encrypt_stored_secret("looks-sealed", 128), false},
    };
    for (const auto& c : cases) {
        // Each case starts again from the first ID, a confirmed key and an empty log, so an ID
        // taken by the case before cannot affect the counts.
        confirmed_device();
        EXPECT_EQ(reply(set("id", c.value)), std::nullopt) << c.value;
        EXPECT_EQ(store().device().get_id(), c.taken ? c.value : kId) << c.value;
        // The three effects go together: "987654321" gives the new ID, an unconfirmed key and one
        // restart, while a refused value leaves the old ID, a confirmed key and no restart.
        EXPECT_EQ(store().device().get_key_confirmed(), !c.taken) << c.value;
        EXPECT_EQ(logged("server restart"), c.taken ? 1U : 0U) << c.value;
        EXPECT_EQ(handler_lines(), std::vector<std::string>{"id updated"}) << c.value;
    }
}

// Groups of four lower-case hex digits of the device key, for the "fingerprint" item.
TEST(FormatFingerprint, GroupsFourHexDigitsBySingleSpaces) {
    struct Case {
        tarnwick::ipc::Bytes key;
        std::string text;
    };
    // A space comes only between groups: four bytes give one space, and a fifth byte starts a
    // short group after a second one. The leading zero of 0x0a is kept.
    const Case cases[] = {
        {{}, ""},
        {{0x0a}, "0a"},
        {{0x00, 0xff}, "00ff"},
        {{0x01, 0x23, 0x45}, "0123 45"},
        {{0xde, 0xad, 0xbe, 0xef}, "dead beef"},
        {{0xde, 0xad, 0xbe, 0xef, 0x00}, "dead beef 00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tarnwick::ipc::format_fingerprint(c.key), c.text);
    }
}

TEST(FormatFingerprint, DevicePublicKeyGivesSixteenGroups) {
    tarnwick::ipc::Bytes key(32);
    for (std::size_t i = 0; i < key.size(); ++i) {
        // The cast wraps at 256, so key[7] is 259 - 256 = 3; the bytes vary and include hex
        // letters, which the lower-case check needs.
        key[i] = static_cast<std::uint8_t>(i * 37);
    }
    const auto text = tarnwick::ipc::format_fingerprint(key);
    // 32 bytes give 64 digits, and 16 groups need 15 spaces: 64 + 15 = 79.
    ASSERT_EQ(text.size(), 79U);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Each group takes four digits and a space, so the spaces fall on 4, 9 and so on up to 74.
        if (i % 5 == 4) {
            EXPECT_EQ(text[i], ' ') << i;
        } else {
            // The cast matters because the character functions are undefined for negative char
            // values.
            EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(text[i])) &&
                        !std::isupper(static_cast<unsigned char>(text[i])))
                << i;
        }
    }
}

}  // namespace
