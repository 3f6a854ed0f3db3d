// Protected verifiers: sealing and opening against the device key pair and the machine identity
// of a store on a fake platform, the sealed bytes checked with libsodium directly, every refusal
// in the order the checks run, the public-key retry, and the legacy hexadecimal form.
#include "wmx_common/protected_verifier.hpp"

#include <sodium.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>

#include "support/store_test.hpp"
#include "wmx_common/config/stored_secrets.hpp"

namespace {

using wmx_common::ProtectedVerifiers;
using wmx_common::Verifier;
namespace secrets = wmx_common::password_security;

Verifier sample_verifier() {
    Verifier v{};
    for (std::size_t i = 0; i < v.size(); ++i) {
        v[i] = static_cast<std::uint8_t>(i * 11 + 5);
    }
    return v;
}

std::string sealed_text(std::string_view scheme, const wmx_common::Bytes& blob) {
    return std::string(scheme) + ":" + secrets::encode_base64(blob);
}

class ProtectedVerifierTest : public test_support::StoreTest {
  protected:
    ProtectedVerifiers verifiers() {
        return ProtectedVerifiers(store().device(), store().machine());
    }
    std::string seal(std::string_view id, const Verifier& v = sample_verifier()) {
        auto sealed = verifiers().seal(id, v);
        EXPECT_TRUE(sealed.ok()) << sealed.error().text;
        return sealed.ok() ? sealed.value() : std::string();
    }
    // Stores a key pair in the record and starts afresh, so the next store reads it.
    void use_key_pair(wmx_common::config::KeyPair pair) {
        store().device().wait_for_key_pair_stores();
        store().device().edit([&pair](wmx_common::config::Config& record) {
            record.key_pair = pair;
            return true;
        });
        restart();
    }
    std::string open_error(std::string_view id, std::string_view text) {
        auto opened = verifiers().open(id, text);
        return opened.ok() ? "opened" : opened.error().text;
    }
};

TEST(VerifierKeyLabel, IsFixed) {
    EXPECT_EQ(wmx_common::kVerifierKeyLabel, "corvex-local-access-verifier-k1");
}

TEST_F(ProtectedVerifierTest, TwoSealingsDifferAndBothOpen) {
    const auto a = seal("profile-1");
    const auto b = seal("profile-1");
    EXPECT_NE(a, b);
    for (const auto& text : {a, b}) {
        EXPECT_EQ(text.size(), 116u);
        EXPECT_TRUE(text.starts_with("device-secretbox-v1:"));
        auto opened = verifiers().open("profile-1", text);
        ASSERT_TRUE(opened.ok()) << opened.error().text;
        EXPECT_EQ(opened.value(), sample_verifier());
    }
}

// The key is SHA-256 over the label and the inputs with zero bytes between them, and the blob
// is the nonce followed by libsodium's secret box: checked here by hand, not through the module.
TEST_F(ProtectedVerifierTest, SealedBytesOpenWithTheKeyBuiltByHand) {
    const std::string id = "id with spaces ";
    const auto text = seal(id);
    const auto blob = secrets::decode_base64(text.substr(text.find(':') + 1));
    ASSERT_TRUE(blob && blob->size() == 72u);

    const auto pair = store().device().get_key_pair();
    const std::string uid = test_support::kUuid;
    std::string input = "corvex-local-access-verifier-k1";
    input += '\0';
    input += id;
    input += '\0';
    input.append(pair.secret_key.begin(), pair.secret_key.end());
    input += '\0';
    input += uid;
    std::uint8_t key[32];
    crypto_hash_sha256(key, reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    Verifier opened{};
    ASSERT_EQ(crypto_secretbox_open_easy(opened.data(), blob->data() + 24, 48, blob->data(), key),
              0);
    EXPECT_EQ(opened, sample_verifier());
}

TEST_F(ProtectedVerifierTest, RefusalsInTheOrderTheChecksRun) {
    const auto good = seal("p");
    const auto good_blob = *secrets::decode_base64(good.substr(good.find(':') + 1));
    struct Case {
        const char* what;
        std::string id;
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"no colon", "p", "device-secretbox-v1", "Invalid protected verifier format"},
        {"not base64, wrong scheme too", "p", "other:***", "Invalid protected verifier encoding"},
        {"a second colon", "p", "device-secretbox-v1:AAAA:AAAA",
         "Invalid protected verifier encoding"},
        {"missing fill", "p", "device-secretbox-v1:AA", "Invalid protected verifier encoding"},
        {"white space", "p", "device-secretbox-v1: AAAA", "Invalid protected verifier encoding"},
        {"1025 bytes", "p", sealed_text("device-secretbox-v1", wmx_common::Bytes(1025, 1)),
         "Protected verifier exceeded the size limit"},
        {"1025 bytes, other scheme", "p", sealed_text("x", wmx_common::Bytes(1025, 1)),
         "Protected verifier exceeded the size limit"},
        {"1024 bytes", "p", sealed_text("device-secretbox-v1", wmx_common::Bytes(1024, 1)),
         "Invalid protected verifier length"},
        {"other scheme", "p", sealed_text("device-secretbox-v2", good_blob),
         "Unsupported protected verifier scheme"},
        {"empty blob", "p", "device-secretbox-v1:", "Invalid protected verifier length"},
        {"another profile id", "q", good, "Protected verifier authentication failed"},
        {"id differing by a space", "p ", good, "Protected verifier authentication failed"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(open_error(c.id, c.text), c.error) << c.what;
    }
}

TEST_F(ProtectedVerifierTest, AnotherKeyPairOrMachineFailsAuthentication) {
    const auto sealed = seal("p");
    store().device().wait_for_key_pair_stores();
    system.set_machine_uuid(std::string("11111111-2222-4333-8444-555555555555"));
    restart();
    EXPECT_EQ(open_error("p", sealed), "Protected verifier authentication failed");

    system.set_machine_uuid(std::string(test_support::kUuid));
    restart();
    EXPECT_EQ(open_error("p", sealed), "opened");
    auto pair = store().device().get_key_pair();
    pair.secret_key[0] ^= 1;
    use_key_pair(pair);
    EXPECT_EQ(open_error("p", sealed), "Protected verifier authentication failed");
}

TEST_F(ProtectedVerifierTest, SealedUnderThePublicKeyStillOpensOnceTheUuidIsReadable) {
    system.set_machine_uuid(platform::Error{"no uuid"});
    const auto sealed = seal("p");
    store().device().wait_for_key_pair_stores();
    system.set_machine_uuid(std::string(test_support::kUuid));
    restart();
    auto opened = verifiers().open("p", sealed);
    ASSERT_TRUE(opened.ok()) << opened.error().text;
    EXPECT_EQ(opened.value(), sample_verifier());
}

// A stored secret key of another length than 64 bytes (a record synced from elsewhere can hold
// one) is no device identity; an empty pair is never seen here, as reading it makes a new one.
TEST_F(ProtectedVerifierTest, AKeyPairThatIsNoWholeSecretKeyIsNoDeviceIdentity) {
    const auto sealed = seal("p");
    for (const std::size_t size : {std::size_t{32}, std::size_t{65}}) {
        use_key_pair({wmx_common::Bytes(size, 7), wmx_common::Bytes(32, 8)});
        EXPECT_EQ(open_error("p", sealed), "Device identity is unavailable") << size;
        auto refused = verifiers().seal("p", sample_verifier());
        ASSERT_FALSE(refused.ok()) << size;
        EXPECT_EQ(refused.error().text, "Device identity is unavailable") << size;
    }
}

TEST(LegacyVerifier, SixtyFourDigitsInEitherCase) {
    const std::string lower(64, 'a');
    const std::string mixed = "0123456789abcdefABCDEF0123456789abcdefABCDEF0123456789abcdefABCD";
    ASSERT_EQ(mixed.size(), 64u);
    EXPECT_EQ(wmx_common::decode_legacy_verifier(lower)->front(), 0xaa);
    const auto decoded = wmx_common::decode_legacy_verifier(mixed);
    ASSERT_TRUE(decoded);
    EXPECT_EQ((*decoded)[0], 0x01);
    EXPECT_EQ((*decoded)[7], 0xef);
    EXPECT_EQ((*decoded)[8], 0xAB);
    for (const std::string& bad : {std::string(62, 'a'), std::string(66, 'a'), std::string(63, 'a'),
                                   std::string(63, 'a') + "g", std::string()}) {
        EXPECT_FALSE(wmx_common::decode_legacy_verifier(bad)) << bad;
    }
}

}  // namespace

namespace {

// A key pair made by the first seal is stored by a thread of its own; on a slow disk the sealed
// text could otherwise be stored, and the process end, before the key that opens it.
TEST_F(ProtectedVerifierTest, SealingWaitsForTheNewKeyPairToBeStored) {
    fs.write_delay = std::chrono::milliseconds(300);
    seal("p");
    std::ifstream in(config_file());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("key_pair = [\n    ["), std::string::npos) << text;
}

}  // namespace
