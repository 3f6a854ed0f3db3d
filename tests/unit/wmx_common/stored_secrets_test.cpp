/*
 * Seals short texts with the machine's key into "00" and base64, opens them again, and checks the
 * key derivation, password verifier, strict base64 and random strings used beside them. The
 * fixture tests go through a store on a fake platform with a fixed machine UUID, so sealed values
 * can be compared literally. Opening returns the text, whether it was decrypted, and whether it
 * should be stored again. The fallback to the device's public key depends on order: seal without a
 * UUID, wait for the key pair to be written, restart, then open.
 */
#include "wmx_common/config/stored_secrets.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include "platform/log.hpp"
#include "support/store_test.hpp"

namespace {

namespace ps = wmx_common::password_security;
using platform::log::ScopedCapture;
using test_support::kUuid;

class StoredSecretsTest : public test_support::StoreTest {
  protected:
    // Asks `store()` on every call instead of keeping a reference, so it also holds after
    // `restart()`.
    ps::StoredSecrets& secrets() { return store().secrets(); }
};

// `n` counts units and not bytes: "é" repeated 128 times is 256 bytes long.
std::string repeat(std::string_view unit, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += unit;
    }
    return out;
}

TEST_F(StoredSecretsTest, SealedValueForAFixedMachineUuid) {
    const std::string sealed = secrets().encrypt_stored_secret("123456789", 128);
    EXPECT_EQ(sealed, "00DWI6qdCX6VAb54GU76chKxYTJK3+p2kvsg==");
    // The same box, built with libsodium directly: key = first 32 UUID characters, zero nonce.
    unsigned char key[32];
    std::memcpy(key, kUuid, 32);
    unsigned char nonce[crypto_secretbox_NONCEBYTES] = {};
    // The box is the text plus a 16-byte tag: 9 + 16 = 25 bytes, which become 36 base64 characters
    // behind the "00".
    unsigned char box[9 + crypto_secretbox_MACBYTES];
    crypto_secretbox_easy(box, reinterpret_cast<const unsigned char*>("123456789"), 9, nonce, key);
    EXPECT_EQ(sealed, "00" + ps::encode_base64(box));
}

TEST_F(StoredSecretsTest, SealThenOpenGivesTheTextBackAndSealingIsStable) {
    for (const std::string& text :
         std::vector<std::string>{"a", "123456789", "pässwörd ✓", repeat("x", 128)}) {
        const std::string sealed = secrets().encrypt_stored_secret(text, 128);
        // Base64 turns each started group of 3 bytes into 4 characters, and the + 2 rounds the
        // division up. For "a" that is (1 + 16 + 2) / 3 = 6 groups, so 2 + 24 = 26 characters.
        EXPECT_EQ(sealed.size(), 2 + 4 * ((text.size() + 16 + 2) / 3)) << text;
        EXPECT_EQ(sealed, secrets().encrypt_stored_secret(text, 128));
        EXPECT_EQ(secrets().decrypt_stored_secret(sealed),
                  (ps::DecryptedSecret{text, true, false}));
    }
}

TEST_F(StoredSecretsTest, EncryptLimitCountsCharactersNotBytes) {
    EXPECT_FALSE(secrets().encrypt_stored_secret(repeat("a", 128), 128).empty());
    // Too long and empty both give an empty string, so a caller cannot tell the two apart from the
    // result.
    EXPECT_EQ(secrets().encrypt_stored_secret(repeat("a", 129), 128), "");
    EXPECT_FALSE(secrets().encrypt_stored_secret(repeat("é", 128), 128).empty());
    EXPECT_EQ(secrets().encrypt_stored_secret("", 128), "");
}

TEST_F(StoredSecretsTest, EncryptOfAValueAlreadySealedReturnsItAndLogs) {
    const std::string sealed = secrets().encrypt_stored_secret(repeat("a", 100), 128);
    // The capture starts after the first sealing, so the count covers only the repeated one. The
    // sealed value has 158 characters, which means the test for the sealed form has to come before
    // the limit of 10.
    ScopedCapture capture;
    EXPECT_EQ(secrets().encrypt_stored_secret(sealed, 10), sealed);  // even beyond the limit
    EXPECT_EQ(capture->count("Duplicate encryption!"), 1u);
    // "00" and three letters is no sealed form: it is sealed as a whole (21-byte box).
    const std::string five = secrets().encrypt_stored_secret("00abc", 128);
    EXPECT_EQ(five.size(), 2u + 28u);
    EXPECT_EQ(capture->count("Duplicate encryption!"), 1u);
}

TEST_F(StoredSecretsTest, DecryptCases) {
    struct Case {
        std::string input;
        bool decrypted;
        bool store_needed;
    };
    // A box of 16 zero bytes is well-formed but opens with no key of this machine.
    const std::string foreign = "00" + ps::encode_base64(std::vector<std::uint8_t>(20, 7));
    // Text that is not in sealed form comes back with the store flag set, so that it gets sealed;
    // the empty string has nothing to seal. `foreign` has the sealed form, as its 20 bytes leave
    // room for the 16-byte tag, but it does not open. Its flag stays false, since storing it again
    // would gain nothing.
    const std::vector<Case> cases = {
        {"", false, false},      {"0", false, true},      {"00", false, true},
        {"00!!!!", false, true}, {"00YWJj", false, true},  // base64 of 3 bytes only
        {"plain", false, true},  {foreign, false, false},
    };
    for (const auto& c : cases) {
        const auto got = secrets().decrypt_stored_secret(c.input);
        EXPECT_EQ(got, (ps::DecryptedSecret{c.input, c.decrypted, c.store_needed})) << c.input;
    }
}

TEST_F(StoredSecretsTest, OpenedBytesThatAreNotUtf8AreReplaced) {
    const std::vector<std::uint8_t> bytes = {'a', 0xFF, 'b'};
    const auto sealed = secrets().seal_to_base64(bytes);
    ASSERT_TRUE(sealed);
    // `seal_to_base64` leaves out the prefix, so it is added here. 0xFF cannot occur in UTF-8 and
    // turns into U+FFFD, three bytes. The expected literal is split because the hex escape would
    // otherwise take the "b" as a further digit.
    EXPECT_EQ(secrets().decrypt_stored_secret("00" + *sealed).text,
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_FALSE(secrets().seal_to_base64({}).has_value());
}

TEST(MachineKey, FirstThirtyTwoBytesOrZeroPadded) {
    const std::string uuid = kUuid;
    const auto key = ps::machine_key_from(std::vector<std::uint8_t>(uuid.begin(), uuid.end()));
    EXPECT_EQ(std::string(key.begin(), key.end()), uuid.substr(0, 32));
    const std::string ten = "0123456789";
    // Ten bytes are followed by 22 zeros, so a short identifier still fills the 32-byte key.
    const auto padded = ps::machine_key_from(std::vector<std::uint8_t>(ten.begin(), ten.end()));
    EXPECT_EQ(std::string(padded.begin(), padded.begin() + 10), ten);
    EXPECT_TRUE(std::all_of(padded.begin() + 10, padded.end(), [](auto b) { return b == 0; }));
}

TEST_F(StoredSecretsTest, ValueSealedWithThePublicKeyOpensOnceTheUuidIsReadable) {
    system.set_machine_uuid(platform::Error{"no uuid"});
    std::string sealed;
    {
        ScopedCapture capture;
        sealed = secrets().encrypt_stored_secret("device-42", 128);
        EXPECT_TRUE(capture->contains("Failed to get machine uid: no uuid"));
    }
    // The pair must have reached the file before the restart. Otherwise the new store could hold
    // another pair, and the sealed value would no longer open.
    store().device().wait_for_key_pair_stores();
    const auto pair = store().device().get_key_pair();
    ASSERT_EQ(pair.public_key.size(), 32u);
    restart();  // a new process: the UUID reads now, the key pair is in the file
    system.set_machine_uuid(std::string(kUuid));
    // The key from the UUID does not fit this value, so opening it has to go on to the public key,
    // whose 32 bytes are just the length of a secretbox key.
    EXPECT_EQ(secrets().decrypt_stored_secret(sealed),
              (ps::DecryptedSecret{"device-42", true, false}));
    EXPECT_EQ(store().device().get_key_pair(), pair);  // the fallback filled the cache
}

TEST(Verifier, IsSha256OfPasswordThenSaltInBase64) {
    // Expected values computed apart with Python's hashlib and base64.
    EXPECT_EQ(ps::password_verifier("hunter2", "abc234"),
              "01Crith2hpsj2TDE224XcntpkEmL8InZi7quHxcrz8C0I=");
    EXPECT_EQ(ps::password_verifier("pässwörd", "zz9922"),
              "01IOrCRefSSzIRBIudP1gxGJpo1mwDYcLzJ4xCPcTORL4=");
    EXPECT_TRUE(ps::is_password_verifier(ps::password_verifier("x", "y")));
    // The form demands exactly 32 bytes behind the "01", the size of a SHA-256 digest; 31 are
    // refused.
    EXPECT_FALSE(ps::is_password_verifier("01" + ps::encode_base64(std::vector<std::uint8_t>(31))));
}

TEST(Base64, DecodingIsStrict) {
    EXPECT_EQ(ps::decode_base64("YWJj"), (wmx_common::Bytes{'a', 'b', 'c'}));
    EXPECT_EQ(ps::decode_base64("YQ=="), (wmx_common::Bytes{'a'}));
    EXPECT_EQ(ps::decode_base64(""), wmx_common::Bytes{});
    // Missing or surplus padding, white space and foreign characters are all refused. "YR==" fails
    // because its R leaves a 1 in the bits that are dropped, where the Q of "YQ==" leaves zeros;
    // accepting both would give one byte two spellings.
    for (const char* bad : {"YQ", "YQ=", "YR==", "YW Jj", "YWJj\n", "Y===", "YWJj=", "@@@@"}) {
        EXPECT_FALSE(ps::decode_base64(bad).has_value()) << bad;
    }
}

TEST(RandomString, DrawsOnlyFromItsTable) {
    // With 5000 draws from 32 symbols, a stray character in the table would almost surely show up.
    const std::string salt = ps::random_string(5000, ps::kSaltTable);
    EXPECT_EQ(salt.size(), 5000u);
    EXPECT_EQ(salt.find_first_of("01lo"), std::string::npos);
    EXPECT_EQ(salt.find_first_not_of("23456789abcdefghijkmnpqrstuvwxyz"), std::string::npos);
    const std::string digits = ps::random_string(10, ps::kDigitTable);
    EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos);
    // The length counts characters: three "é" make six bytes.
    EXPECT_EQ(ps::random_string(3, U"é"), "ééé");
    EXPECT_NE(ps::random_string(20, ps::kSaltTable), ps::random_string(20, ps::kSaltTable));
}

}  // namespace
