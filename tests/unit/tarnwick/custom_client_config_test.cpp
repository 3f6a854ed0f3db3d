// The signed custom client configuration: finding the file, each check in its order, and what a
// verified file applies to a configuration store.
#include "common/custom_client_config.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/log.hpp"
#include "support/custom_config_signing.hpp"
#include "support/fake_system.hpp"
#include "support/fault_fs.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using tarnwick::common::CustomClientConfig;
using wmx_common::config::StringMap;

// Signs small JSON messages with a fixed test seed and hands them to the loader, as a file below a
// temporary folder through load() or as plain text through parse(). The outcome is read back from
// a ConfigStore, and refusals are told apart by the one log line each of them leaves. Those lines
// follow the order of the checks: reading the file, Base64, public key, signature, JSON. To reach
// a given check, an input has to pass the ones before it, which is why most bad inputs here are
// still correctly encoded or signed.
const fs::path kFixtures = fs::path(CORVEX_TEST_FIXTURES) / "custom_config";

// Throws when the seed cannot be read. The fixture builds its key member from this value, so a
// test body never runs with a missing key.
test_support::KeySeed test_seed() {
    const auto seed = test_support::read_key_seed(kFixtures / "test_key_seed");
    if (!seed) {
        throw std::runtime_error("unreadable test key seed");
    }
    return *seed;
}

// Reads fail with EIO once `fail_reads` is set.
class ReadFaultFs : public test_support::FaultFs {
  public:
    bool fail_reads = false;
    // Only read is replaced. Finding and opening the file work as in FaultFs, so the failure
    // begins when content is asked for.
    platform::Result<std::size_t> read(int fd, void* buffer, std::size_t size) override {
        if (fail_reads) {
            return platform::errno_error(EIO);
        }
        return FaultFs::read(fd, buffer, size);
    }
};

// <tmp>/bin stands for the executable's folder, <tmp>/Resources/custom.txt for the file.
class CustomConfigTest : public ::testing::Test {
  protected:
    // Creates bin but not Resources, so a test starts without a configuration file.
    CustomConfigTest() { fs::create_directories(exe_dir()); }

    fs::path exe_dir() const { return tmp.path() / "bin"; }
    fs::path file() const { return tmp.path() / "Resources" / "custom.txt"; }
    void write(std::string_view text) { test_support::write_file(file(), text); }
    std::string sign(std::string_view message) const { return key.sign(message); }
    // The loader object lives for one call, but what it applies stays in store. Several successful
    // loads in one test therefore add up.
    void load() { CustomClientConfig(store, key.public_key_base64()).load(exe_dir()); }
    void parse(std::string_view text) {
        CustomClientConfig(store, key.public_key_base64()).parse(text);
    }

    std::string app_name() { return store.names().app_name(); }
    StringMap preset() { return store.settings().preset_settings.entries(); }
    // Looks at all eight maps and the application name, so a setting that landed in an unexpected
    // map is noticed too.
    bool nothing_applied() {
        auto& s = store.settings();
        for (const auto* map :
             {&s.default_settings, &s.override_settings, &s.default_display_settings,
              &s.override_display_settings, &s.default_local_settings, &s.override_local_settings,
              &s.preset_settings, &s.policy_settings}) {
            if (!map->entries().empty()) {
                return false;
            }
        }
        // A message that sets the default name would pass as not applied, so refused messages need
        // a different name, as kRenaming has.
        return app_name() == wmx_common::config::kDefaultAppName;
    }
    std::vector<std::string> logged() { return capture->messages(); }

    // Runs `step`, then expects exactly the one log line `line` and nothing applied.
    template <class Step>
    void expect_refused(std::string_view line, std::string_view what, Step&& step) {
        // Drops lines of earlier steps, since the comparison below is with the whole log.
        capture->clear();
        step();
        EXPECT_EQ(logged(), std::vector<std::string>{std::string(line)})
            << testing::PrintToString(std::string(what));
        EXPECT_TRUE(nothing_applied()) << testing::PrintToString(std::string(what));
    }
    void expect_file_refused(std::string_view line, const std::string& content) {
        expect_refused(line, content, [&] {
            write(content);
            load();
        });
    }
    void expect_text_refused(std::string_view line, const std::string& text) {
        expect_refused(line, text, [&] { parse(text); });
    }

    // A store of its own with the text parsed into it, for tests that apply many files.
    std::unique_ptr<wmx_common::config::ConfigStore> parsed_alone(std::string_view text) {
        // Shares the fake system and file layer with the fixture, but starts with default names
        // and empty maps, so one accepted text cannot hide the failure of the next.
        auto fresh = std::make_unique<wmx_common::config::ConfigStore>(system, files);
        CustomClientConfig(*fresh, key.public_key_base64()).parse(text);
        return fresh;
    }

    test_support::TempDir tmp;
    // system and files must stay declared before store, which is built from them; members are
    // initialized in this order and destroyed in reverse.
    test_support::FakeSystem system;
    ReadFaultFs files;
    wmx_common::config::ConfigStore store{system, files};
    platform::log::ScopedCapture capture;
    const test_support::SigningKey key{test_seed()};
};

// The smallest message with a visible effect: one look at app_name() shows whether it was applied.
constexpr std::string_view kRenaming = R"({"app-name":"Renamed"})";

TEST_F(CustomConfigTest, SignedFileBesideTheExecutableIsApplied) {
    write(sign(R"({"app-name":"Brand","password":"preset-pw"})"));
    load();
    EXPECT_EQ(app_name(), "Brand");
    // The application name is used up as a name; only the password becomes a preset.
    EXPECT_EQ(preset(), (StringMap{{"password", "preset-pw"}}));
    EXPECT_TRUE(logged().empty());
}

TEST_F(CustomConfigTest, NoRegularFileIsSilentlyNoConfiguration) {
    // missing file
    load();
    EXPECT_TRUE(nothing_applied());
    // a folder of that name
    fs::create_directories(file());
    load();
    EXPECT_TRUE(nothing_applied());
    // The name has to be free again, because create_symlink fails on an existing path.
    fs::remove(file());
    // a symbolic link to a device
    fs::create_symlink("/dev/null", file());
    // The link resolves, but to a character device and not to a regular file.
    load();
    EXPECT_TRUE(nothing_applied());
    fs::remove(file());
    // a symbolic link to nothing
    fs::create_symlink(tmp.path() / "nowhere.txt", file());
    load();
    EXPECT_TRUE(nothing_applied());
    // the executable's folder is not known
    write(sign(kRenaming));
    // A correctly signed text has been written by now, so the empty folder path is what keeps it
    // from being applied.
    CustomClientConfig(store, key.public_key_base64()).load(fs::path());
    EXPECT_TRUE(nothing_applied());
    // Checked once at the end, so it covers every case above: none of them may log a line.
    EXPECT_TRUE(logged().empty());
}

TEST_F(CustomConfigTest, SymbolicLinkToASignedFileCounts) {
    test_support::write_file(tmp.path() / "elsewhere" / "signed.txt", sign(kRenaming));
    // The helper write() is not used here, so the Resources folder must be made first;
    // create_symlink does not create parent folders.
    fs::create_directories(file().parent_path());
    fs::create_symlink(tmp.path() / "elsewhere" / "signed.txt", file());
    load();
    EXPECT_EQ(app_name(), "Renamed");
}

TEST_F(CustomConfigTest, UnreadableOrNonUtf8FileIsLoggedAndChangesNothing) {
    // A byte that never occurs in UTF-8, an overlong form of the slash, and an encoded surrogate.
    // The signed part is intact each time, and the expected line is the one for reading, which
    // shows that the encoding is checked before Base64.
    const std::string invalid_utf8[] = {sign(kRenaming) + "\xff", "\xc0\xaf" + sign(kRenaming),
                                        sign(kRenaming) + "\xed\xa0\x80"};
    for (const auto& content : invalid_utf8) {
        expect_file_refused("Failed to read custom client config", content);
    }
    // Stays set for the rest of the test, so the read failure has to be the last case. The content
    // is valid here; only the read fails.
    files.fail_reads = true;
    expect_file_refused("Failed to read custom client config", sign(kRenaming));
}

TEST_F(CustomConfigTest, UnicodeWhiteSpaceAroundTheTextIsRemoved) {
    // ASCII white space, then the UTF-8 forms of U+0085, U+00A0, U+1680, U+2000, U+200A, U+2028,
    // U+2029, U+202F, U+205F and U+3000. U+2000 and U+200A are the two ends of a run of space
    // characters.
    const char* white_space[] = {" ",
                                 "\t",
                                 "\n",
                                 "\v",
                                 "\f",
                                 "\r",
                                 "\r\n",
                                 "\xc2\x85",
                                 "\xc2\xa0",
                                 "\xe1\x9a\x80",
                                 "\xe2\x80\x80",
                                 "\xe2\x80\x8a",
                                 "\xe2\x80\xa8",
                                 "\xe2\x80\xa9",
                                 "\xe2\x80\xaf",
                                 "\xe2\x81\x9f",
                                 "\xe3\x80\x80"};
    for (const char* ws : white_space) {
        // A new store for each character; with a shared one, the first success would leave
        // "Renamed" behind and make later checks pass by themselves.
        wmx_common::config::ConfigStore fresh{system, files};
        // Two in front and a mixed run behind, so removing a single character from each end is not
        // enough.
        write(std::string(ws) + ws + sign(kRenaming) + ws + " " + ws);
        CustomClientConfig(fresh, key.public_key_base64()).load(exe_dir());
        EXPECT_EQ(fresh.names().app_name(), "Renamed") << testing::PrintToString(ws);
    }
    EXPECT_TRUE(logged().empty());
}

// Characters that are not white space by the list, before or after the text: check 1 fails.
TEST_F(CustomConfigTest, ByteOrderMarkAndOtherFormatCharactersAreNotWhiteSpace) {
    // Each text is valid UTF-8, so it passes the reading step and fails at Base64 because the
    // extra character is still there. The NUL is built with an explicit length, since a plain "\0"
    // literal would give an empty string.
    const std::string wrapped[] = {
        "\xef\xbb\xbf" + sign(kRenaming),        // byte-order mark
        sign(kRenaming) + "\xe2\x80\x8b",        // zero-width space
        "\xe1\xa0\x8e" + sign(kRenaming),        // Mongolian vowel separator
        sign(kRenaming) + "\xe2\x80\x8d",        // zero-width joiner
        std::string("\0", 1) + sign(kRenaming),  // NUL
    };
    for (const auto& content : wrapped) {
        expect_file_refused("Failed to decode custom client config", content);
    }
}

// A signed text whose decoded length leaves `remainder` bytes after the last full group of 3.
std::string signed_with_remainder(const test_support::SigningKey& key, std::size_t remainder) {
    // Pads with spaces, which JSON permits after the object, so the message keeps its meaning. The
    // 64 signature bytes and the 22 of kRenaming make 86, which leaves remainder 2 with no
    // padding; one space gives 87 and remainder 0, two give 88 and remainder 1.
    std::string message(kRenaming);
    while ((crypto_sign_BYTES + message.size()) % 3 != remainder) {
        message += ' ';
    }
    return key.sign(message);
}

TEST_F(CustomConfigTest, Base64MustBeStrictAndCanonicallyPadded) {
    // Two leftover bytes encode to three symbols and one pad character, one leftover byte to two
    // symbols and two pad characters. The assertions below confirm these shapes before the
    // variants are cut from them.
    const std::string one_pad = signed_with_remainder(key, 2);   // ends in "="
    const std::string two_pads = signed_with_remainder(key, 1);  // ends in "=="
    const std::string no_pad = signed_with_remainder(key, 0);
    ASSERT_EQ(one_pad.back(), '=');
    ASSERT_NE(one_pad[one_pad.size() - 2], '=');
    ASSERT_EQ(two_pads.substr(two_pads.size() - 2), "==");
    ASSERT_NE(no_pad.back(), '=');

    // The symbol before the padding with a bit set beyond the encoded data.
    std::string stray_bits = two_pads;
    // The third character from the end is the last symbol before "==". One byte fills 8 of the 12
    // bits that two symbols carry, so the lower four bits of this symbol are zero in canonical
    // form.
    char& last = stray_bits[stray_bits.size() - 3];
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Sets the lowest unused bit, for example turning Q (16) into R (17). The decoded bytes would
    // stay the same, so only a check for the canonical form can refuse the text.
    last = alphabet[alphabet.find(last) | 1];

    std::string url_safe = no_pad;
    // The hyphen belongs to the URL-safe alphabet only. A decoder that took it would fail later,
    // at the signature, with a different log line.
    url_safe[10] = '-';
    std::string split = no_pad;
    // Position 40 lies between two groups of four symbols, as a line break in wrapped Base64
    // would. White space is removed only around the text, not inside it.
    split.insert(40, "\n");
    std::string spaced = no_pad;
    spaced.insert(40, " ");

    const std::string refused[] = {
        one_pad.substr(0, one_pad.size() - 1),    // pad character missing
        two_pads.substr(0, two_pads.size() - 1),  // one of two pad characters missing
        two_pads.substr(0, two_pads.size() - 2),  // both missing
        one_pad + "=",                            // one too many
        no_pad + "====",                          // pad after a full group
        stray_bits,
        url_safe,
        split,  // broken into lines
        spaced,
        no_pad.substr(0, no_pad.size() - 1),  // a dangling symbol
        "not base64!",
    };
    for (const auto& text : refused) {
        expect_text_refused("Failed to decode custom client config", text);
    }
    // The unchanged texts must be accepted, which shows that the refusals above come from the
    // edits and not from the samples.
    for (const auto& text : {one_pad, two_pads, no_pad}) {
        EXPECT_EQ(parsed_alone(text)->names().app_name(), "Renamed") << text;
    }
}

TEST_F(CustomConfigTest, BuiltInKeyMustBeTheBase64OfThirtyTwoBytes) {
    const std::string good = key.public_key_base64();
    // A 32-byte key takes 44 Base64 characters, and so do 31 and 33 bytes; only the padding
    // differs. The length of the text alone therefore cannot tell a good key from these two, and
    // the decoded size has to be checked. Cutting the good key to 40 characters gives valid Base64
    // of only 30 bytes.
    const unsigned char thirty_three[33] = {};
    const std::string bad_keys[] = {
        "",
        good.substr(0, good.size() - 1),
        good.substr(0, 40),
        test_support::to_base64(thirty_three, sizeof thirty_three),
        test_support::to_base64(thirty_three, 31),
        "not a key at all!!!!!!!!!!!!!!!!!!!!!!!!!!!",
    };
    // The text is correctly signed in each round, so the key is the only thing that can be
    // refused.
    for (const auto& bad : bad_keys) {
        expect_refused("Failed to parse public key of custom client", bad,
                       [&] { CustomClientConfig(store, bad).parse(sign(kRenaming)); });
    }
    // The text is checked before the key.
    expect_refused("Failed to decode custom client config", "%%%",
                   [&] { CustomClientConfig(store, "").parse("%%%"); });
}

TEST_F(CustomConfigTest, SignatureMustVerifyUnderTheBuiltInKey) {
    // The signature takes the first crypto_sign_BYTES bytes and the message follows, so the index
    // passed to tampered() decides which of the two is damaged.
    auto signed_bytes = key.signed_message(kRenaming);
    // Works on a copy and flips one bit, so each case differs from the valid bytes in a single
    // place.
    auto tampered = [&](std::size_t at) {
        auto bytes = signed_bytes;
        bytes[at] ^= 0x01;
        return test_support::to_base64(bytes.data(), bytes.size());
    };
    // Another seed gives another key pair. Its signature is valid in itself but does not verify
    // under the key passed to the loader.
    test_support::KeySeed other_seed = test_seed();
    other_seed[0] ^= 0xff;
    const test_support::SigningKey other_key(other_seed);
    const unsigned char short_bytes[63] = {};

    // These are all well-formed Base64, including the empty text, which decodes to no bytes. They
    // get past the decoding step and have to be refused for their length or signature.
    const std::string refused[] = {
        "",                                                        // no bytes at all
        test_support::to_base64(short_bytes, sizeof short_bytes),  // shorter than a signature
        test_support::to_base64(signed_bytes.data(), crypto_sign_BYTES - 1),
        other_key.sign(kRenaming),          // another key
        tampered(crypto_sign_BYTES + 3),    // one message byte changed
        tampered(signed_bytes.size() - 1),  // the last message byte
        tampered(0),                        // one signature byte
        test_support::to_base64(signed_bytes.data(), signed_bytes.size() - 1),  // cut short
    };
    for (const auto& text : refused) {
        // This line says "dec" where the Base64 step says "decode". The comparison is with the
        // full text, so the two steps cannot be mistaken for each other.
        expect_text_refused("Failed to dec custom client config", text);
    }
}

TEST_F(CustomConfigTest, MessageMustBeOneJsonObject) {
    // Each message is signed with the right key, so only the JSON step can refuse it. The empty
    // message is a bare signature and still verifies. The \xff stands in a literal of its own
    // because a raw string does not process escapes, and the following "a" would otherwise be read
    // as one more hex digit.
    const std::string refused[] = {
        R"(["app-name","Renamed"])",
        R"("Renamed")",
        "42",
        "null",
        "",
        "   ",
        R"({"app-name":"Renamed"} x)",
        R"({"app-name":"Renamed"}{})",
        R"({"app-name":"Renamed")",
        R"({"app-name":"Ren)"
        "\xff"
        R"(amed"})",                               // not UTF-8 inside the message
        "\xef\xbb\xbf{\"app-name\":\"Renamed\"}",  // byte-order mark before the object
    };
    for (const auto& message : refused) {
        expect_text_refused("Failed to parse custom client config", sign(message));
    }
    // White space around the object is accepted, unlike the byte-order mark or trailing text
    // above.
    parse(sign(" \r\n\t{\"app-name\":\"Renamed\"}\n "));
    EXPECT_EQ(app_name(), "Renamed");
}

TEST_F(CustomConfigTest, AppNameTakesAnyUsableText) {
    // Only "." and ".." are special as whole names: three dots, or a dot within a name, are
    // ordinary text.
    for (const char* name : {"My App", "...", "a.b", "Brand\u00e9"}) {
        const auto fresh = parsed_alone(sign(std::string(R"({"app-name":")") + name + "\"}"));
        EXPECT_EQ(fresh->names().app_name(), name);
        EXPECT_TRUE(fresh->settings().preset_settings.entries().empty());
    }
}

// Names that would turn the paths built from it (/tmp/<app>, ~/Library/Logs/<app>, the
// configuration folder) into those folders themselves or other places.
TEST_F(CustomConfigTest, AppNameThatWouldMovePathsIsRefusedAndTheRestApplies) {
    const char* refused[] = {R"("")",  R"(".")",      R"("..")",      R"("a/b")",
                             R"("/")", R"("../etc")", R"("a\u0000b")"};
    for (const char* name : refused) {
        // parsed_alone() does not clear the log, and the count below expects the line of this name
        // only.
        capture->clear();
        const auto fresh =
            parsed_alone(sign(std::string(R"({"app-name":)") + name +
                              R"(,"password":"pw","override-settings":{"hide-tray":"Y"}})"));
        EXPECT_EQ(fresh->names().app_name(), "Corvex") << name;
        // A refused name does not stop the rest: the password and the override setting of the same
        // message still arrive.
        EXPECT_EQ(fresh->settings().preset_settings.entries(), (StringMap{{"password", "pw"}}));
        EXPECT_EQ(fresh->settings().policy_settings.entries(), (StringMap{{"hide-tray", "Y"}}));
        // Must be fatal, since the next line reads the first element.
        ASSERT_EQ(logged().size(), 1u) << name;
        EXPECT_EQ(logged()[0].rfind("Refused app-name of custom client config: ", 0), 0u);
    }
}

TEST_F(CustomConfigTest, AppNameOfAnotherTypeIsIgnoredAndNotAPreset) {
    // The values are inserted as raw JSON, one for each type other than text.
    for (const char* value : {"7", "true", "null", R"(["x"])", R"({"x":"y"})"}) {
        const auto fresh = parsed_alone(sign(std::string(R"({"app-name":)") + value + "}"));
        EXPECT_EQ(fresh->names().app_name(), "Corvex") << value;
        EXPECT_TRUE(fresh->settings().preset_settings.entries().empty()) << value;
    }
    // A name of the wrong type is passed over silently, while a refused text name leaves a log
    // line.
    EXPECT_TRUE(logged().empty());
}

TEST_F(CustomConfigTest, OtherTextMembersArePresetsAndTheLastOfARepeatedNameCounts) {
    parse(sign(R"({"password":"one","password":"two","flag":true,"num":3,"list":["a"],)"
               R"("obj":{"a":"b"},"note":"hello","app-name":"First","app-name":"Second",)"
               R"("gone":"text","gone":false})"));
    // "gone" is missing although its first value was a text: the last value decides, even when it
    // is not a text and so sets nothing. The flag, number, list and object are left out for their
    // type.
    EXPECT_EQ(preset(), (StringMap{{"password", "two"}, {"note", "hello"}}));
    EXPECT_EQ(app_name(), "Second");
}

TEST_F(CustomConfigTest, DefaultAndOverrideSettingsLandInTheirOwnMaps) {
    // enable-keyboard keeps both values because the two sides have separate maps. hide-tray has
    // only the policy map, where the override "Y" replaces the default "N". The override object
    // stands first in the text to show that position does not matter.
    parse(sign(R"({"override-settings":{"enable-keyboard":"N","hide-tray":"Y","lang":"de"},)"
               R"("default-settings":{"enable-keyboard":"Y","hide-tray":"N","view-only":"Y"}})"));
    const auto& s = store.settings();
    EXPECT_EQ(s.default_settings.entries(), (StringMap{{"enable-keyboard", "Y"}}));
    EXPECT_EQ(s.override_settings.entries(), (StringMap{{"enable-keyboard", "N"}}));
    // Written as view-only in the message, but stored under the spelling of the option table.
    EXPECT_EQ(s.default_display_settings.entries(), (StringMap{{"view_only", "Y"}}));
    EXPECT_EQ(s.override_local_settings.entries(), (StringMap{{"lang", "de"}}));
    // Override settings are applied after default settings, whatever the order in the file.
    EXPECT_EQ(s.policy_settings.entries(), (StringMap{{"hide-tray", "Y"}}));
    EXPECT_TRUE(preset().empty());
}

TEST_F(CustomConfigTest, SettingsThatAreNotObjectsAreIgnoredAndTheRestApplies) {
    // One settings object of the wrong type does not affect the other: lang still reaches the
    // override map.
    parse(sign(R"({"default-settings":"enable-keyboard=Y","override-settings":{"lang":"fr"},)"
               R"("app-name":"Renamed"})"));
    EXPECT_TRUE(store.settings().default_settings.entries().empty());
    EXPECT_TRUE(store.settings().default_local_settings.entries().empty());
    EXPECT_EQ(store.settings().override_local_settings.entries(), (StringMap{{"lang", "fr"}}));
    EXPECT_EQ(app_name(), "Renamed");
    EXPECT_TRUE(preset().empty());  // "default-settings" is no preset, whatever its type
}

// The signing tool of the test tree writes what a custom.txt holds.
TEST_F(CustomConfigTest, SigningToolOutputIsAcceptedAsTheFile) {
    // Single quotes keep the shell from touching the double quotes of the JSON. This requires that
    // neither path contains a single quote.
    const std::string command = std::string("'") + CORVEX_SIGN_TOOL + "' '" +
                                (kFixtures / "test_key_seed").string() +
                                "' '{\"app-name\":\"Tooled\",\"password\":\"pw\"}'";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[256];
    // fread returns 0 at the end of the output, which ends the loop; a short last block is still
    // appended with its real length.
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) {
        output.append(buffer, n);
    }
    // Waits for the tool and gives its exit status, so output of a failed run is not taken for a
    // signed file.
    ASSERT_EQ(::pclose(pipe), 0);
    write(output);
    load();
    EXPECT_EQ(app_name(), "Tooled");
    EXPECT_EQ(preset(), (StringMap{{"password", "pw"}}));
}

TEST(CustomConfigKey, TestPublicKeyFixtureIsTheKeyOfTheTestSeed) {
    const test_support::SigningKey key(test_seed());
    const std::string fixture = test_support::read_file(kFixtures / "test_public_key");
    // The fixture file holds the key followed by one newline, which belongs to the expected text.
    EXPECT_EQ(fixture, key.public_key_base64() + "\n");
}

// The test build (scripts/test.sh) is configured with the test key, so the default loader there
// accepts a file signed with the test seed.
TEST(CustomConfigKey, BuiltInKeyVerifiesWhenTheBuildUsesTheTestKey) {
    const test_support::SigningKey key(test_seed());
    // A build with another key is legitimate, so the test is skipped there and does not fail.
    if (tarnwick::common::built_in_custom_config_key() != key.public_key_base64()) {
        GTEST_SKIP() << "built with another key than the test key";
    }
    test_support::FakeSystem system;
    wmx_common::config::ConfigStore store{system, platform::real_file_system()};
    // No key is passed, so the loader uses the one built in. The text is handed over directly and
    // no file has to be found.
    tarnwick::common::CustomClientConfig(store).parse(key.sign(kRenaming));
    EXPECT_EQ(store.names().app_name(), "Renamed");
}

}  // namespace
