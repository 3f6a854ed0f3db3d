/*
 * Checks the stored device record from end to end: id, password, salt, key pair and confirmation
 * flags, between the TOML file and what callers get back. A typical test prepares the file or the
 * fake system, goes through device(), and then compares the returned value with the file as
 * stored() reads it again. Tests that start from a file write it before their first device() call.
 * Captured log text and the rename count show what values alone cannot, such as an id being
 * generated again with the same number. The last tests cover how an id is made from the MAC
 * address or the host name.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/log.hpp"
#include "support/store_test.hpp"
#include "wmx_common/config/device_config.hpp"

namespace {

namespace fs = std::filesystem;
namespace ps = wmx_common::password_security;
using platform::log::ScopedCapture;
using test_support::read_file;
using test_support::write_file;
using wmx_common::Bytes;
using wmx_common::config::Config;
using wmx_common::config::KeyPair;

const fs::path kFixtures = fs::path(CORVEX_TEST_FIXTURES) / "config";

// Values wrap modulo 256 through the cast; counting(32, 200) gives 200 to 231 and stays below the
// wrap.
Bytes counting(std::size_t n, std::uint8_t from) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<std::uint8_t>(from + i);
    }
    return out;
}

// The helpers go through store() on each call and keep no reference, so a test can call restart()
// and carry on with device().
class DeviceTest : public test_support::StoreTest {
  protected:
    wmx_common::config::DeviceRecord& device() { return store().device(); }
    // Reads the file itself, not the record in memory, and value() makes the test fail if the file
    // cannot be read.
    Config stored() { return store().files().read_config_file<Config>(config_file()).value(); }
    // Comparing enc_id with this result works only because sealing the same text twice gives the
    // same output. The limit of 128 is also the longest id that set_id accepts below.
    std::string sealed(std::string_view text) {
        return store().secrets().encrypt_stored_secret(text, 128);
    }
};

TEST_F(DeviceTest, FileOfAFullRecordIsByteExact) {
    Config c;
    c.id = "123456789";
    c.password = ps::password_verifier("hunter2", "abc234");
    c.salt = "abc234";
    c.key_pair = {counting(64, 0), counting(32, 200)};
    c.key_confirmed = true;
    // In TOML a name with a space or an apostrophe must be quoted while peer-two may stand bare,
    // so the byte comparison also pins down how keys are quoted.
    c.keys_confirmed = {{"peer one", true}, {"peer-two", false}, {"it's", true}};
    device().store(c);
    EXPECT_EQ(read_file(config_file()), read_file(kFixtures / "Corvex.toml"));
}

TEST_F(DeviceTest, FirstStartGeneratesAnIdAndWritesTheFile) {
    ScopedCapture capture;
    EXPECT_EQ(device().get_id(), "118633558");  // 07 12 34 56 of a4:83:e7:12:34:56
    EXPECT_TRUE(capture->contains("ID is invalid, generating new one"));
    EXPECT_TRUE(capture->contains("Generated id 118633558"));
    EXPECT_EQ(read_file(config_file()), read_file(kFixtures / "Corvex-first-start.toml"));
    restart();
    // Clearing is essential: the first start already logged the message whose absence is checked
    // next. The id alone proves nothing, since generating it again from the same MAC address gives
    // the same number.
    capture->clear();
    EXPECT_EQ(device().get_id(), "118633558");
    EXPECT_FALSE(capture->contains("ID is invalid, generating new one"));
}

// The clear id is still honoured on reading, but the file must afterwards hold it only in enc_id,
// with the unrelated salt kept.
TEST_F(DeviceTest, IdHeldInClearMovesIntoTheSealedField) {
    write_file(config_file(), "id = 'clear-id'\nsalt = 'abc234'\n");
    EXPECT_EQ(device().get_id(), "clear-id");
    const Config file = stored();
    EXPECT_EQ(file.id, "");
    EXPECT_EQ(file.enc_id, sealed("clear-id"));
    EXPECT_EQ(file.salt, "abc234");
}

TEST_F(DeviceTest, SealedIdThatDoesNotOpenIsReplaced) {
    // Has the outer form of a sealed value, "00" and then base64, but the 20 bytes inside do not
    // open.
    write_file(config_file(), "enc_id = '00" + ps::encode_base64(Bytes(20, 1)) + "'\n");
    ScopedCapture capture;
    EXPECT_EQ(device().get_id(), "118633558");
    EXPECT_TRUE(capture->contains("ID is invalid, generating new one"));
    EXPECT_EQ(stored().enc_id, sealed("118633558"));
}

TEST_F(DeviceTest, WithoutAnyIdSourceThreeFailuresAreLoggedAndNothingIsStored) {
    // With no MAC address there is nothing to build the number form from, so a single get_id()
    // call tries three times, returns an empty id and leaves no file behind.
    system.mac.reset();
    ScopedCapture capture;
    EXPECT_EQ(device().get_id(), "");
    EXPECT_EQ(capture->count("Failed to generate new id"), 3u);
    EXPECT_FALSE(fs::exists(config_file()));
}

TEST_F(DeviceTest, StartUpBringsAPlainPasswordIntoVerifierForm) {
    // The id is given in sealed form so that only the password needs work. The salt is already
    // there and must be reused, otherwise the expected verifier could not be computed here.
    write_file(config_file(),
               "enc_id = '" + sealed("42") + "'\npassword = 'hunter2'\nsalt = 'abc234'\n");
    EXPECT_EQ(device().get_config().password, ps::password_verifier("hunter2", "abc234"));
    EXPECT_EQ(stored().password, ps::password_verifier("hunter2", "abc234"));
}

TEST_F(DeviceTest, PermanentPasswordEncoding) {
    const std::string verifier = ps::password_verifier("pw", "abc234");
    // One byte short of a 32-byte digest. Padded base64 takes 44 characters for 31 bytes as well
    // as for 32, so with the prefix both texts have 46 characters and length alone cannot tell
    // them apart; the decoded size must decide.
    const std::string short_digest = "01" + ps::encode_base64(Bytes(31, 9));
    struct Case {
        std::string password;
        std::string salt;
        // Expected return value: true when the call rewrote the password, false when it was left
        // as it stood.
        bool changed;
        std::string want;  // empty: a new salt makes it unpredictable
    };
    // An empty password and a finished verifier stay untouched, which makes a second run harmless.
    // A sealed value is opened first, so sealed("pw") and "pw" end in the same verifier. "00pw"
    // has the prefix but is no sealed value, so the whole text counts as the password.
    const std::vector<Case> cases = {
        {"", "abc234", false, ""},
        {verifier, "abc234", false, verifier},
        {short_digest, "abc234", true, ps::password_verifier(short_digest, "abc234")},
        {sealed("pw"), "abc234", true, verifier},  // earlier sealed storage
        {"00pw", "abc234", true, ps::password_verifier("00pw", "abc234")},
        {"pw", "abc234", true, verifier},
    };
    for (const auto& c : cases) {
        Config r;
        r.password = c.password;
        r.salt = c.salt;
        EXPECT_EQ(device().encode_permanent_password(r), c.changed) << c.password;
        EXPECT_EQ(r.password, c.want) << c.password;
    }
    // Without a salt the call has to create one and store it in the same record, because the
    // verifier can be recomputed only with the salt it was made from.
    Config fresh;
    fresh.password = "pw";
    EXPECT_TRUE(device().encode_permanent_password(fresh));
    EXPECT_EQ(fresh.salt.size(), 6u);
    EXPECT_EQ(fresh.password, ps::password_verifier("pw", fresh.salt));
    EXPECT_EQ(fresh.password.size(), 46u);
}

// Unlike "00pw" above, this value is well formed as sealed storage, so it must not be hashed as if
// it were a plain password: that would destroy a value which might be opened later. False and an
// equal record mean nothing was touched.
TEST_F(DeviceTest, SealedPasswordThatDoesNotOpenIsPreserved) {
    Config r;
    r.password = "00" + ps::encode_base64(Bytes(20, 3));
    const Config before = r;
    ScopedCapture capture;
    EXPECT_FALSE(device().encode_permanent_password(r));
    EXPECT_EQ(r, before);
    EXPECT_TRUE(
        capture->contains("Permanent password storage could not be decrypted; preserving it"));
}

TEST_F(DeviceTest, ReadingRulesForgiveWrongTypesFieldByField) {
    struct Case {
        std::string toml;
        Config want;
    };
    Config base;
    // Every case also sets this salt, which shows that a bad field falls back to its default
    // without taking its neighbours along.
    base.salt = "s";
    auto with = [&](auto change) {
        Config c = base;
        change(c);
        return c;
    };
    // A key pair needs exactly two lists of numbers from 0 to 255, so 256 and -1 drop the whole
    // pair, while an empty second list is accepted. One wrong flag (b = 1) drops the whole table,
    // including the valid a = true. Unknown keys are ignored.
    const std::vector<Case> cases = {
        {"salt = 's'\nkey_pair = [[1, 2]]\n", base},
        {"salt = 's'\nkey_pair = [[1], [256]]\n", base},
        {"salt = 's'\nkey_pair = [[1], [-1]]\n", base},
        {"salt = 's'\nkey_pair = [[1], ['a']]\n", base},
        {"salt = 's'\nkey_pair = [[1, 2, 3], []]\n", with([](Config& c) {
             c.key_pair = {{1, 2, 3}, {}};
         })},
        {"salt = 's'\nkey_confirmed = 'true'\n", base},
        {"salt = 's'\nkeys_confirmed = { a = true, b = 1 }\n", base},
        {"salt = 's'\n[keys_confirmed]\na = true\n", with([](Config& c) {
             c.keys_confirmed = {{"a", true}};
         })},
        {"salt = 's'\npassword = 5\nenc_id = []\nextra = 'x'\n", base},
        {"salt = 's'\nid = 'plain'\n", with([](Config& c) { c.id = "plain"; })},
    };
    for (const auto& c : cases) {
        write_file(config_file(), c.toml);
        EXPECT_EQ(store().files().load_config_file<Config>(""), c.want) << c.toml;
    }
}

TEST_F(DeviceTest, LoadLogsTheRecordAtTraceLevel) {
    write_file(config_file(), "id = 'x\"y'\nkey_confirmed = true\n[keys_confirmed]\na = true\n");
    ScopedCapture capture;
    (void)device().load();
    // Fields at their defaults, such as salt and key_pair, are left out of the text, and the quote
    // inside the id is escaped.
    EXPECT_TRUE(capture->contains(
        "Config { id: \"x\\\"y\", key_confirmed: true, keys_confirmed: {\"a\": true} }"));
}

TEST_F(DeviceTest, SetIdStoresOnlyAChangeAndRefusesWhatCannotBeStored) {
    // Settles the id and writes the file first, so that the rename count taken next is a stable
    // baseline.
    ASSERT_EQ(device().get_id(), "118633558");
    // Here fs is an inherited fixture member that hides the namespace alias; fs::exists still
    // works elsewhere because lookup before :: ignores objects. An unchanged rename count means
    // that no file was stored.
    const int renames = fs.renames();
    EXPECT_TRUE(device().set_id("118633558"));
    EXPECT_EQ(fs.renames(), renames);
    // Exactly 128 characters is the longest accepted id; 129 is refused below, and so is a text
    // that already has the sealed form. Each refusal returns false and keeps the former id in
    // memory and on disk.
    EXPECT_TRUE(device().set_id(std::string(128, 'a')));
    EXPECT_EQ(stored().enc_id, sealed(std::string(128, 'a')));
    ScopedCapture capture;
    EXPECT_FALSE(device().set_id(std::string(129, 'b')));
    EXPECT_FALSE(device().set_id(sealed("looks-sealed")));
    EXPECT_EQ(capture->messages().size(), 2u);
    EXPECT_EQ(device().get_id(), std::string(128, 'a'));
    EXPECT_EQ(stored().enc_id, sealed(std::string(128, 'a')));
}

TEST_F(DeviceTest, KeyConfirmedFalseEmptiesTheFlagsOnlyOnAChange) {
    Config c = device().get_config();
    c.keys_confirmed = {{"x", true}};
    ASSERT_TRUE(device().set_config(c));
    const int renames = fs.renames();
    device().set_key_confirmed(false);  // already false: nothing
    EXPECT_EQ(fs.renames(), renames);
    EXPECT_EQ(device().get_config().keys_confirmed.size(), 1u);
    // The flag has to be true first, since only the step from true to false empties the peer
    // flags.
    device().set_key_confirmed(true);
    device().set_key_confirmed(false);
    EXPECT_TRUE(device().get_config().keys_confirmed.empty());
    EXPECT_TRUE(stored().keys_confirmed.empty());
    EXPECT_FALSE(device().get_key_confirmed());
}

// The password must be encoded before the records are compared. The caller's copy keeps "hunter2"
// while the record holds its verifier, so comparing first would see a difference and store on each
// call.
TEST_F(DeviceTest, SetConfigStoresOnlyADifferentRecordAndNeverKeepsAPlainPassword) {
    Config c = device().get_config();
    const int renames = fs.renames();
    EXPECT_FALSE(device().set_config(c));
    EXPECT_EQ(fs.renames(), renames);
    c.password = "hunter2";
    c.salt = "abc234";
    EXPECT_TRUE(device().set_config(c));
    EXPECT_EQ(device().get_config().password, ps::password_verifier("hunter2", "abc234"));
    EXPECT_EQ(stored().password, device().get_config().password);
    // The same plain password again is the same record.
    EXPECT_FALSE(device().set_config(c));
}

TEST_F(DeviceTest, KeyPairIsGeneratedOnceCachedAndStored) {
    ScopedCapture capture;
    const KeyPair first = device().get_key_pair();
    const KeyPair second = device().get_key_pair();
    EXPECT_EQ(first.secret_key.size(), 64u);
    EXPECT_EQ(first.public_key.size(), 32u);
    // The secret key carries the public key in its last 32 bytes, so the two must come from the
    // same generation.
    EXPECT_TRUE(std::equal(first.public_key.begin(), first.public_key.end(),
                           first.secret_key.begin() + 32));
    EXPECT_EQ(second, first);
    EXPECT_EQ(capture->count("Generated new keypair for id: "), 1u);
    // get_key_pair() can return before the pair is on disk. Without this wait, reading the file or
    // restarting could come too early and find no pair.
    device().wait_for_key_pair_stores();
    EXPECT_EQ(stored().key_pair, first);
    restart();
    EXPECT_EQ(device().get_key_pair(), first);
}

// The lengths 3 and 0 differ from the generated 64 and 32, yet a pair found in the file is
// returned unchanged and none is generated.
TEST_F(DeviceTest, StoredPairIsTakenAsItIs) {
    write_file(config_file(), "key_pair = [[1, 2, 3], []]\n");
    ScopedCapture capture;
    EXPECT_EQ(device().get_key_pair(), (KeyPair{{1, 2, 3}, {}}));
    EXPECT_FALSE(capture->contains("Generated new keypair for id: "));
}

TEST_F(DeviceTest, SetConfigWithAnotherPairInvalidatesTheCache) {
    const KeyPair generated = device().get_key_pair();
    device().wait_for_key_pair_stores();
    Config c = device().get_config();
    ASSERT_EQ(c.key_pair, generated);
    c.key_pair = {counting(64, 1), counting(32, 2)};
    ScopedCapture capture;
    EXPECT_TRUE(device().set_config(c));
    EXPECT_EQ(capture->count("key pair cache invalidated"), 1u);
    EXPECT_EQ(device().get_key_pair(), c.key_pair);
    // A change outside the pair is stored but must leave the cache alone, so the count stays at 1.
    c.key_confirmed = true;
    EXPECT_TRUE(device().set_config(c));
    EXPECT_EQ(capture->count("key pair cache invalidated"), 1u);
}

TEST_F(DeviceTest, FirstStartWithoutUuidSealsWithANewPairAndOpensLater) {
    system.set_machine_uuid(platform::Error{"no uuid"});
    EXPECT_EQ(device().get_id(), "118633558");  // sealing needs the pair, made on the way
    device().wait_for_key_pair_stores();
    const Config file = stored();
    EXPECT_EQ(file.key_pair.public_key.size(), 32u);
    EXPECT_FALSE(file.enc_id.empty());
    restart();
    // An id sealed while the uuid was missing must still open once it is back. The log check
    // matters because a regenerated id would be the same number.
    system.set_machine_uuid(std::string(test_support::kUuid));
    ScopedCapture capture;
    EXPECT_EQ(device().get_id(), "118633558");
    EXPECT_FALSE(capture->contains("ID is invalid, generating new one"));
}

// The number is the low 29 bits of the last four bytes: e7 & 1f = 07 gives 0x07123456, or
// 118633558. All ones give 2^29 - 1 = 536870911, and e0 loses all its set bits, leaving 7. The
// first two bytes do not count.
TEST(AutoId, NumberFormOfTheMacAddress) {
    struct Case {
        platform::MacAddress mac;
        std::uint32_t id;
    };
    const std::vector<Case> cases = {
        {{0xa4, 0x83, 0xe7, 0x12, 0x34, 0x56}, 0x07123456},
        {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, 536870911},
        {{0x00, 0x00, 0xe0, 0x00, 0x00, 0x07}, 7},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wmx_common::config::auto_id_number(c.mac), c.id);
    }
}

TEST_F(DeviceTest, HostNameModeOnlyWithExactlyY) {
    system.host = std::string("My Work Station");
    for (const char* value : {"y", "yes", "N", ""}) {
        store().settings().policy_settings.set("allow-hostname-as-id", value);
        EXPECT_EQ(device().generate_id(), "118633558") << value;
    }
    store().settings().policy_settings.set("allow-hostname-as-id", "Y");
    // Spaces become hyphens in the id.
    EXPECT_EQ(device().generate_id(), "My-Work-Station");
}

TEST_F(DeviceTest, HostNameThatCannotServeFallsBackToTheNumberForm) {
    store().settings().policy_settings.set("allow-hostname-as-id", "Y");
    // The three unusable host names are a failed lookup, a byte that is not valid UTF-8, and an
    // empty name.
    for (auto host : {platform::Result<std::string>(platform::Error{"no name"}),
                      platform::Result<std::string>(std::string("\xFF")),
                      platform::Result<std::string>(std::string())}) {
        system.host = host;
        ScopedCapture capture;
        EXPECT_EQ(device().generate_id(), "118633558");
        ASSERT_EQ(capture->messages().size(), 2u);
        EXPECT_THAT(capture->messages()[0], testing::StartsWith("Failed to get hostname, \""));
        EXPECT_THAT(capture->messages()[0], testing::EndsWith("\", fallback to auto id"));
    }
    system.host = platform::Error{"no name"};
    // The comma operator guarantees that the MAC address is gone before generate_id() runs; with
    // neither source left, the result is empty.
    EXPECT_FALSE((system.mac.reset(), device().generate_id()).has_value());
}

}  // namespace
