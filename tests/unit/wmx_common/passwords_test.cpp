// The permanent password, its salt, the temporary password, the unlock PIN and the rule for
// hiding the connection-manager window, with the policies that freeze or disable them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/log.hpp"
#include "settings_test_support.hpp"

namespace {

namespace ps = wmx_common::password_security;
using platform::log::ScopedCapture;
using wmx_common::Bytes;
using wmx_common::config::Config;
using wmx_common::config::Config2;
using wmx_common::config::TrustedDevice;

// The tests compare these two lines with the whole logged message, so a change of wording in the
// code must be made here as well.
constexpr const char* kVerifierRefusal =
    "Refusing to change salt while a permanent-password verifier is active";
constexpr const char* kProfilesRefusal =
    "Refusing to change salt while local access profiles are active";

// Answers with a fixed value whether profiles exist, so a test can decide the answer without
// regard to the stored options.
class FixedProfiles : public wmx_common::config::LocalAccessProfiles {
  public:
    explicit FixedProfiles(bool exist) : exist_(exist) {}
    bool exist() override { return exist_; }

  private:
    bool exist_;
};

// The helpers read the device record and the trusted devices directly, so what a password call
// leaves behind is checked apart from what the password object reports.
class PasswordsTest : public test_support::SettingsTest {
  protected:
    wmx_common::config::Passwords& passwords() { return store().passwords(); }
    wmx_common::config::DeviceRecord& device() { return store().device(); }
    std::string stored_password() { return device().get_config().password; }
    std::string stored_salt() { return device().get_config().salt; }
    // A record whose password and salt are these, stored.
    void start_with(const std::string& password, const std::string& salt) {
        Config c = device().get_config();
        c.password = password;
        c.salt = salt;
        device().set_config(c);
    }
    // Serves as a marker: whether this one device is still there afterwards shows if a password
    // call emptied the list.
    void trust_one_device() {
        store().trusted_devices().set_trusted_devices(
            {TrustedDevice{Bytes{1}, 1'700'000'000'000, "1", "n", "p"}});
    }
    std::size_t trusted_count() { return store().trusted_devices().get_trusted_devices().size(); }
};

TEST_F(PasswordsTest, AFrozenPermanentPasswordChangesNothing) {
    start_with(ps::password_verifier("old", "abc234"), "abc234");
    trust_one_device();
    maps().policy_settings.set("disable-change-permanent-password", "Y");
    const int before = stores();
    passwords().set_permanent_password("new");
    // Clearing is a change too, so the policy must stop it as well.
    passwords().set_permanent_password("");
    EXPECT_EQ(stored_password(), ps::password_verifier("old", "abc234"));
    EXPECT_EQ(stored_salt(), "abc234");
    EXPECT_EQ(trusted_count(), 1u);
    EXPECT_EQ(stores(), before);
    // Only the exact value "Y" freezes the password; a lowercase "y" does not.
    maps().policy_settings.set("disable-change-permanent-password", "y");
    EXPECT_FALSE(passwords().permanent_password_change_disabled());
}

// The preset stands in as the permanent password until one is stored, and a stored one then takes
// precedence.
TEST_F(PasswordsTest, ThePresetCountsOnlyWhileNoPasswordIsStored) {
    maps().preset_settings.set("password", "preset");
    EXPECT_TRUE(passwords().has_permanent_password());
    EXPECT_TRUE(passwords().is_permanent_password_preset());
    const int before = stores();
    // With nothing stored, choosing the password that the preset already gives is no change, so no
    // verifier is written.
    passwords().set_permanent_password("preset");
    EXPECT_EQ(stored_password(), "");
    EXPECT_EQ(stores(), before);

    passwords().set_permanent_password("mine");
    EXPECT_EQ(stored_password(), ps::password_verifier("mine", stored_salt()));
    EXPECT_FALSE(passwords().is_permanent_password_preset());
    EXPECT_TRUE(passwords().has_permanent_password());
    // Now that a password is stored, the preset's text is treated like any other and replaces
    // "mine". Skipping it here would leave the old password in force.
    passwords().set_permanent_password("preset");
    EXPECT_EQ(stored_password(), ps::password_verifier("preset", stored_salt()));
}

TEST_F(PasswordsTest, AChangedPasswordIsStoredAndEmptiesTheTrustedDevices) {
    EXPECT_FALSE(passwords().has_permanent_password());
    trust_one_device();
    passwords().set_permanent_password("pw");
    const auto [verifier, salt] = passwords().get_permanent_password_storage_and_salt();
    EXPECT_EQ(salt.size(), 6u);
    EXPECT_EQ(verifier.size(), 46u);
    // The verifier depends on the salt, so it can be recomputed only with the salt that was
    // returned beside it.
    EXPECT_EQ(verifier, ps::password_verifier("pw", salt));
    EXPECT_EQ(store().files().read_config_file<Config>(config_file()).value().password, verifier);
    EXPECT_EQ(trusted_count(), 0u);

    // Trusts a device again, because the first change emptied the list and an empty list could not
    // show that this call leaves it alone.
    trust_one_device();
    const int before = stores();
    passwords().set_permanent_password("pw");  // the same verifier: nothing
    EXPECT_EQ(stores(), before);
    EXPECT_EQ(trusted_count(), 1u);

    passwords().set_permanent_password("");
    EXPECT_EQ(stored_password(), "");
    // Clearing removes the verifier but keeps the salt, while the trusted devices go as they do
    // with any other change.
    EXPECT_EQ(stored_salt(), salt);
    EXPECT_EQ(trusted_count(), 0u);
    const int after_clear = stores();
    passwords().set_permanent_password("");
    EXPECT_EQ(stores(), after_clear);
}

TEST_F(PasswordsTest, SetSaltIsRefusedWhileAVerifierIsStored) {
    start_with(ps::password_verifier("pw", "abc234"), "abc234");
    ScopedCapture capture;
    // Setting the salt already held is accepted without a log line, even with a verifier stored.
    passwords().set_salt("abc234");
    EXPECT_TRUE(capture->records().empty());
    // A new salt would make the stored verifier useless, since the right password would no longer
    // give the same result.
    passwords().set_salt("zzz222");
    EXPECT_THAT(capture->messages(), testing::ElementsAre(kVerifierRefusal));
    EXPECT_EQ(stored_salt(), "abc234");

    // Without a verifier nothing depends on the old salt, so the same call now goes through.
    start_with("", "abc234");
    passwords().set_salt("zzz222");
    EXPECT_EQ(stored_salt(), "zzz222");
}

TEST_F(PasswordsTest, SetSaltIsRefusedWhileLocalAccessProfilesExist) {
    start_with("", "abc234");
    // The presence of this option is enough to count as having profiles, even though its value is
    // an empty list.
    options().set_option("corvex-local-access-profiles-v1", "[]");
    ScopedCapture capture;
    // Here even the unchanged salt is refused, unlike the verifier case, hence the count of two
    // refusals.
    passwords().set_salt("abc234");
    passwords().set_salt("zzz222");
    EXPECT_EQ(capture->count(kProfilesRefusal), 2u);
    EXPECT_EQ(stored_salt(), "abc234");

    // The supplied object replaces the check of the option, which is still set: its "false" lets
    // the new salt through, and the "true" of the next one blocks it again.
    FixedProfiles none(false);
    passwords().use_local_access_profiles(none);
    passwords().set_salt("zzz222");
    EXPECT_EQ(stored_salt(), "zzz222");
    FixedProfiles some(true);
    passwords().use_local_access_profiles(some);
    passwords().set_salt("abc234");
    EXPECT_EQ(stored_salt(), "zzz222");
}

// The refusal for profiles applies to setting a salt, not to creating the first one. The salt must
// be stored before it is used, or a verifier made with it could not be checked after a restart.
TEST_F(PasswordsTest, GetSaltStoresTheSaltItHandsOutEvenWhileProfilesExist) {
    FixedProfiles some(true);
    passwords().use_local_access_profiles(some);
    (void)device().get_config();  // the first start's lines come before
    ScopedCapture capture;
    const std::string salt = passwords().get_salt();
    EXPECT_EQ(salt.size(), 6u);
    // The allowed characters leave out 0, 1, l and o.
    EXPECT_EQ(salt.find_first_not_of("23456789abcdefghijkmnpqrstuvwxyz"), std::string::npos);
    EXPECT_EQ(stored_salt(), salt);
    EXPECT_EQ(store().files().read_config_file<Config>(config_file()).value().salt, salt);
    // A second call must return the stored salt rather than create another.
    EXPECT_EQ(passwords().get_salt(), salt);
    EXPECT_TRUE(capture->records().empty());
}

TEST_F(PasswordsTest, GetSaltKeepsTheEmptySaltOfAStoredVerifier) {
    // A verifier made with an empty salt is valid. Filling in a fresh salt would break it, so the
    // empty one is returned and the refusal is logged.
    start_with(ps::password_verifier("pw", ""), "");
    ScopedCapture capture;  // after the first start's lines
    EXPECT_EQ(passwords().get_salt(), "");
    EXPECT_EQ(stored_salt(), "");
    EXPECT_THAT(capture->messages(), testing::ElementsAre(kVerifierRefusal));
}

TEST_F(PasswordsTest, TemporaryPasswordLengthAndTable) {
    struct Case {
        std::string length;
        std::string numeric;
        std::size_t want_length;
        bool digits;
    };
    // Lengths 4, 8 and 10 are taken as given, and the other values fall back to 6. The match is on
    // the exact text, so " 8" also gives 6, and only an uppercase "Y" selects digits.
    const std::vector<Case> cases = {
        {"", "", 6, false},  {"4", "", 4, false},  {"8", "Y", 8, true},  {"10", "Y", 10, true},
        {"5", "", 6, false}, {"12", "", 6, false}, {" 8", "", 6, false}, {"10", "y", 10, false},
    };
    for (const auto& c : cases) {
        // Both options are set for each case, also when empty, so that nothing carries over from
        // the case before.
        options().set_option("temporary-password-length", c.length);
        options().set_option("allow-numeric-one-time-password", c.numeric);
        const std::string password = passwords().generate_temporary_password();
        EXPECT_EQ(password.size(), c.want_length) << c.length;
        const char* table = c.digits ? "0123456789" : "23456789abcdefghijkmnpqrstuvwxyz";
        EXPECT_EQ(password.find_first_not_of(table), std::string::npos) << password;
    }
}

TEST_F(PasswordsTest, TheTemporaryPasswordChangesOnlyWhenUpdated) {
    // Ten characters make it very unlikely that the updated password equals the first by chance,
    // which would fail the inequality below.
    options().set_option("temporary-password-length", "10");
    const std::string first = passwords().get_temporary_password();
    EXPECT_EQ(first.size(), 10u);
    EXPECT_EQ(passwords().get_temporary_password(), first);
    passwords().update_temporary_password();
    EXPECT_NE(passwords().get_temporary_password(), first);
    EXPECT_EQ(stores(), 1);  // the option; the password is never written
}

TEST_F(PasswordsTest, UnlockPinStoresOnlyAChangeAndFollowsThePolicy) {
    passwords().set_unlock_pin("1234");
    // The file holds the PIN in sealed form, while the getter returns it in plain form.
    EXPECT_EQ(file_record().unlock_pin, sealed("1234"));
    const int before = stores();
    passwords().set_unlock_pin("1234");
    EXPECT_EQ(stores(), before);

    // The policy hides the PIN and blocks changes but erases nothing: "1234" is back once the
    // policy is lifted, and "9999" was never taken.
    maps().policy_settings.set("disable-unlock-pin", "Y");
    EXPECT_EQ(passwords().get_unlock_pin(), "");
    passwords().set_unlock_pin("9999");
    EXPECT_EQ(stores(), before);
    maps().policy_settings.set("disable-unlock-pin", "N");
    EXPECT_EQ(passwords().get_unlock_pin(), "1234");
    passwords().set_unlock_pin("");
    // An empty PIN is written as an empty string and not sealed.
    EXPECT_EQ(file_record().unlock_pin, "");
}

TEST_F(PasswordsTest, APinTheFileCannotHoldIsRefused) {
    // 128 characters is the longest PIN accepted, and 129 is the first length refused.
    passwords().set_unlock_pin(std::string(128, '1'));
    EXPECT_EQ(file_record().unlock_pin, sealed(std::string(128, '1')));
    const int before = stores();
    ScopedCapture capture;
    passwords().set_unlock_pin(std::string(129, '2'));
    EXPECT_THAT(capture->messages(),
                testing::ElementsAre(
                    "Refusing to set an unlock PIN of 129 characters that cannot be stored"));
    EXPECT_EQ(passwords().get_unlock_pin(), std::string(128, '1'));
    EXPECT_EQ(stores(), before);
    // Loading the record anew shows that the file, and not just the memory, still holds the
    // earlier PIN.
    restart();
    EXPECT_EQ(passwords().get_unlock_pin(), std::string(128, '1'));
}

TEST_F(PasswordsTest, HidingTheWindowNeedsAllThreeOptionsExactly) {
    struct Case {
        std::string approve;
        std::string method;
        std::string allow;
        bool want;
    };
    // The first row meets all three conditions and each later row breaks exactly one of them, so
    // every failure points to a single option. Empty values count as not met.
    const std::vector<Case> cases = {
        {"password", "use-permanent-password", "Y", true},
        {"password", "use-temporary-password", "Y", false},
        {"password", "", "Y", false},
        {"password", "use-permanent-password", "y", false},
        {"password", "use-permanent-password", "", false},
        {"click", "use-permanent-password", "Y", false},
        {"", "use-permanent-password", "Y", false},
    };
    for (const auto& c : cases) {
        options().set_option("approve-mode", c.approve);
        options().set_option("verification-method", c.method);
        options().set_option("allow-hide-cm", c.allow);
        EXPECT_EQ(passwords().hide_cm_allowed(), c.want)
            << c.approve << "/" << c.method << "/" << c.allow;
    }
}

}  // namespace
