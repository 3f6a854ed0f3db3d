// The settings record `Config2`: its file (byte-exact layout, sealed PIN and proxy password),
// the reading rules, the load that seals plain values, and the whole-record get and set.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/log.hpp"
#include "settings_test_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace ps = wmx_common::password_security;
using platform::log::ScopedCapture;
using test_support::read_file;
using test_support::write_file;
using wmx_common::Bytes;
using wmx_common::config::Config2;
using wmx_common::config::Socks5Server;

// The folder comes from a macro set by the build, so the tests do not depend on the working
// directory.
const fs::path kFixtures = fs::path(CORVEX_TEST_FIXTURES) / "config";

// foreign_sealed joins the "00" prefix to the base64 of 24 equal bytes, so the value looks sealed
// but does not open. That lets a test tell an unopenable secret from a plain one.
class Config2Test : public test_support::SettingsTest {
  protected:
    // A "00" value that no machine key opens.
    std::string foreign_sealed() { return "00" + ps::encode_base64(Bytes(24, 7)); }
};

TEST_F(Config2Test, WithoutAFileTheDefaultsHoldAndNothingIsWritten) {
    ScopedCapture capture;
    // This first get performs the load. A missing file is a normal start: the defaults hold, no
    // file is created and nothing is logged.
    EXPECT_EQ(settings().get(), Config2{});
    EXPECT_FALSE(fs::exists(settings_file()));
    EXPECT_TRUE(capture->records().empty());
}

TEST_F(Config2Test, FreshFileIsByteExact) {
    // store is called directly because set skips a record equal to the one held, and would write
    // no file for the defaults.
    settings().store(Config2{});
    EXPECT_EQ(read_file(settings_file()), read_file(kFixtures / "Corvex2-fresh.toml"));
}

TEST_F(Config2Test, FullFileIsByteExactWithThePinAndProxyPasswordSealed) {
    Config2 c;
    c.rendezvous_server = "192.0.2.10";
    c.nat_type = 1;
    c.serial = -7;
    c.unlock_pin = "4321";
    // This field is handed over already sealed and must reach the file as it is. The PIN and the
    // proxy password are given plain and sealed by the store.
    c.trusted_devices = sealed("[]");
    c.socks = Socks5Server{"127.0.0.1:1080", "user", "proxy secret"};
    c.options = {{"allow-websocket", "Y"}, {"it's", "a 'quoted' value"}, {"empty", ""}};
    settings().store(c);
    EXPECT_EQ(read_file(settings_file()), read_file(kFixtures / "Corvex2.toml"));
    const Config2 file = file_record();
    // Comparing with a fresh sealed() works because sealing the same text again gives the same
    // result here; the byte-exact fixture depends on that too.
    EXPECT_EQ(file.unlock_pin, sealed("4321"));
    EXPECT_EQ(file.socks->password, sealed("proxy secret"));
    EXPECT_EQ(file.trusted_devices, c.trusted_devices);
}

TEST_F(Config2Test, LoadSealsAPlainPinAndProxyPasswordAtOnceAndOnlyOnce) {
    write_file(settings_file(),
               "unlock_pin = '1234'\n[socks]\nproxy = 'p:1'\nusername = 'u'\npassword = 'pw'\n");
    // The caller sees the plain secrets, while the load has already rewritten the file with sealed
    // ones, which is the one store counted below.
    const Config2 held = settings().get();
    EXPECT_EQ(held.unlock_pin, "1234");
    EXPECT_EQ(held.socks, (Socks5Server{"p:1", "u", "pw"}));
    EXPECT_EQ(stores(), 1);
    EXPECT_EQ(file_record().unlock_pin, sealed("1234"));
    EXPECT_EQ(file_record().socks->password, sealed("pw"));
    // After the restart the record is read from the file again. The store counter carries on, so a
    // second sealing would show as 2.
    restart();
    EXPECT_EQ(settings().get(), held);
    EXPECT_EQ(stores(), 1);  // the sealed values open; nothing more to write
}

TEST_F(Config2Test, ConcurrentFirstUsersShareOneLoad) {
    write_file(settings_file(), "unlock_pin = '1234'\nserial = 8\n");
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    // Nothing reads the settings before the threads start, so all eight compete for the first
    // load.
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            const Config2 c = settings().get();
            // The conditional is evaluated before the +=, so a thread adds 1 when either field is
            // wrong. The atomic counter lets the main thread make the check after the joins.
            wrong += c.unlock_pin == "1234" && c.serial == 8 ? 0 : 1;
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(stores(), 1);  // one load, so the plain PIN is sealed once
}

TEST_F(Config2Test, LoadWithoutPlainSecretsWritesNothing) {
    // An empty PIN counts as nothing to seal, so the load has no reason to write.
    write_file(settings_file(), "unlock_pin = ''\nserial = 4\n[options]\na = 'b'\n");
    EXPECT_EQ(settings().get().serial, 4);
    EXPECT_EQ(stores(), 0);
}

TEST_F(Config2Test, ReadingRulesForgiveWrongKindsFieldByField) {
    // Expected records start with "kept", so a row also shows that a bad value costs its own field
    // and not its neighbour.
    auto with = [](auto change) {
        Config2 c;
        c.rendezvous_server = "kept";
        change(c);
        return c;
    };
    const auto same = [](Config2&) {};
    // A value of the wrong kind falls back to the default: 2147483648 is one above the int32 range
    // and leaves serial at 0, while -2147483648 still fits. One wrong entry empties the whole
    // options map. For socks, a date or an empty array gives a present record with empty fields,
    // not an absent one.
    test_support::expect_parsed<Config2>(
        "rendezvous_server = 'kept'\n",
        {
            {"nat_type = '2'", with(same)},
            {"nat_type = 2.0", with(same)},
            {"nat_type = 2", with([](Config2& c) { c.nat_type = 2; })},
            {"serial = 2147483648", with(same)},
            {"serial = -2147483648", with([](Config2& c) { c.serial = -2147483648; })},
            {"unlock_pin = 5\ntrusted_devices = true", with(same)},
            {"options = { a = 'x', b = 1 }", with(same)},
            {"options = 1979-05-27", with(same)},
            {"options = { a = 'x', 'b c' = '' }", with([](Config2& c) {
                 c.options = {{"a", "x"}, {"b c", ""}};
             })},
            {"[options]\na = 'x'", with([](Config2& c) {
                 c.options = {{"a", "x"}};
             })},
            {"socks = ['p']", with([](Config2& c) {
                 c.socks = Socks5Server{"p", "", ""};
             })},
            {"socks = ['p', 1, 'w']", with([](Config2& c) {
                 // Array elements are matched by position. The wrong kind in the middle becomes an
                 // empty username and the password stays in third place.
                 c.socks = Socks5Server{"p", "", "w"};
             })},
            {"socks = []", with([](Config2& c) { c.socks = Socks5Server{}; })},
            {"socks = 1979-05-27T07:32:00Z", with([](Config2& c) { c.socks = Socks5Server{}; })},
            {"socks = { proxy = 'p', extra = 1, username = 2 }", with([](Config2& c) {
                 c.socks = Socks5Server{"p", "", ""};
             })},
            {"[socks]", with([](Config2& c) { c.socks = Socks5Server{}; })},
            {"extra = 'x'", with(same)},
        });
}

TEST_F(Config2Test, AProxyValueThatFormsNoRecordMakesTheWholeFileUnreadable) {
    // Unlike the forgiving cases above, a plain number, boolean or text for socks, or an array of
    // four, rejects the file as a whole.
    const std::vector<std::string> texts = {
        "socks = 5",
        "socks = 1.5",
        "socks = true",
        "socks = 'p'",
        "socks = ['a', 'b', 'c', 'd']",
        "serial = 1\nserial = 2",  // not TOML: a key given twice
    };
    for (const auto& text : texts) {
        // The restart drops the record loaded for the previous text; without it the new file would
        // not be read.
        restart();
        write_file(settings_file(), "rendezvous_server = 'lost'\n" + text + "\n");
        ScopedCapture capture;
        // The valid server name is lost too, since one bad socks value gives back a fully default
        // record.
        EXPECT_EQ(settings().get(), Config2{}) << text;
        EXPECT_THAT(capture->messages(),
                    testing::ElementsAre("Failed to load config '" + settings_file().native() +
                                         "': Bad TOML data"))
            << text;
    }
}

TEST_F(Config2Test, AnUnknownKeyIsGoneAfterTheNextStore) {
    write_file(settings_file(), "serial = 9\nunknown = 'x'\n");
    Config2 changed = settings().get();
    changed.nat_type = 2;
    // set writes the file anew from the record, which has no place for the unknown key, while
    // serial came in through the load and survives.
    settings().set(changed);
    const std::string text = read_file(settings_file());
    EXPECT_EQ(text.find("unknown"), std::string::npos);
    EXPECT_NE(text.find("serial = 9\n"), std::string::npos);
}

TEST_F(Config2Test, SetWritesOnlyARecordThatDiffers) {
    Config2 c;
    c.options = {{"b", "2"}, {"a", "1"}};
    settings().set(c);
    EXPECT_EQ(stores(), 1);
    // The same options are added in the opposite order, and the record still counts as equal, so
    // no write follows.
    Config2 same;
    same.options.emplace("a", "1");
    same.options.emplace("b", "2");
    settings().set(same);
    EXPECT_EQ(stores(), 1);
    Config2 other = same;
    other.options["b"] = "3";
    settings().set(other);
    EXPECT_EQ(stores(), 2);
    EXPECT_EQ(file_record().options, other.options);
    EXPECT_EQ(settings().get(), other);
}

TEST_F(Config2Test, APinTheSealedFieldCannotHoldIsWrittenEmptyWhileMemoryKeepsIt) {
    Config2 c;
    // 128 characters is the longest PIN that can be sealed. With 129 the file gets an empty value,
    // so the PIN lasts just as long as the record in memory.
    c.unlock_pin = std::string(128, '7');
    settings().set(c);
    EXPECT_EQ(file_record().unlock_pin, sealed(std::string(128, '7')));
    c.unlock_pin = std::string(129, '7');
    settings().set(c);
    EXPECT_EQ(file_record().unlock_pin, "");
    EXPECT_EQ(settings().get().unlock_pin, std::string(129, '7'));
}

TEST_F(Config2Test, APinSealedElsewhereIsHeldSealedAndWrittenBackUnchanged) {
    const std::string foreign = foreign_sealed();
    write_file(settings_file(), "unlock_pin = '" + foreign + "'\n");
    // A value that cannot be opened is held in its sealed form. The load does not take it for a
    // plain PIN, so it is neither sealed again nor written.
    EXPECT_EQ(settings().get().unlock_pin, foreign);
    EXPECT_EQ(stores(), 0);
    ScopedCapture capture;
    Config2 c = settings().get();
    c.serial = 5;
    // Changing serial stores the whole record, PIN included. The sealing step finds a value that
    // is already sealed, logs that and passes it through, so the machine that sealed it could
    // still open it.
    settings().set(c);
    EXPECT_EQ(file_record().unlock_pin, foreign);
    EXPECT_TRUE(capture->contains("Duplicate encryption!"));
}

TEST_F(Config2Test, WithoutAHomeFolderAStoreIsLoggedAndTheChangeStays) {
    // Without a home folder there is no directory to write to. The failure is logged and not
    // reported to the caller, and the new serial stays in memory.
    system.home.reset();
    ScopedCapture capture;
    Config2 c;
    c.serial = 6;
    settings().set(c);
    EXPECT_TRUE(capture->contains(
        "Failed to store 2 config: Bad configuration directory: \"\" is a root or prefix"));
    EXPECT_EQ(settings().get().serial, 6);
}

}  // namespace
