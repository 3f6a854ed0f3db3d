// The local settings record `LocalConfig`: its file (byte-exact layout, every field carried
// back), the reading rules, and what a load or store failure leaves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/log.hpp"
#include "settings_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using platform::log::ScopedCapture;
using test_support::read_file;
using test_support::write_file;
using wmx_common::config::LocalConfig;

const fs::path kFixtures = fs::path(CORVEX_TEST_FIXTURES) / "config";

class LocalConfigTest : public test_support::SettingsTest {
  protected:
    wmx_common::config::LocalSettingsRecord& local() { return store().local_record(); }
    // Returns a copy made inside the read callback, so a test can compare the whole record after
    // the read has ended.
    LocalConfig held() {
        return local().read([](const LocalConfig& r) { return r; });
    }
};

// The values are picked to strain the writer: a negative number in size, a string holding a single
// quote, and an option whose value is empty but whose key must survive.
TEST_F(LocalConfigTest, FullFileIsByteExactAndReadsBackEqual) {
    LocalConfig c;
    c.remote_id = "123456789";
    c.kb_layout_type = "ISO";
    c.size = {10, -20, 1920, 1080};
    c.fav = {"111", "it's 222"};
    c.options = {{"lang", ""}, {"theme", "dark"}};
    c.ui_flutter = {{"peer-sorting", "Remote ID"}};
    local().store(c);
    // The byte comparison pins the layout, and the read back on the next line catches a field that
    // is written but not parsed again.
    EXPECT_EQ(read_file(local_file()), read_file(kFixtures / "Corvex_local.toml"));
    EXPECT_EQ(store().files().read_config_file<LocalConfig>(local_file()).value(), c);
}

TEST_F(LocalConfigTest, FirstChangeWritesEverySixKeys) {
    // Opened before the first use of the options in this test, so a line logged by the load or by
    // the store would fail the check below.
    ScopedCapture capture;
    options().set_local_option("theme", "dark");
    EXPECT_TRUE(capture->records().empty());
    // Only theme was set, yet the untouched fields are written with their empty or zero defaults.
    // The plain keys must precede the tables, because in TOML a key after a table header belongs
    // to that table.
    EXPECT_EQ(read_file(local_file()),
              "remote_id = ''\nkb_layout_type = ''\nsize = [\n    0,\n    0,\n    0,\n    0,\n]\n"
              "fav = []\n\n[options]\ntheme = 'dark'\n\n[ui_flutter]\n");
}

TEST_F(LocalConfigTest, ReadingRulesForgiveWrongShapesFieldByField) {
    // Builds the expected record: defaults plus the kept layout type, then the one change a case
    // should make. Finding "kept" in each result proves that a bad field did not cost the record
    // its good ones.
    auto with = [](auto change) {
        LocalConfig c;
        c.kb_layout_type = "kept";
        change(c);
        return c;
    };
    const auto same = [](LocalConfig&) {};
    // One bad element drops its whole field. 2147483648 is one above the largest 32-bit signed
    // integer, and 4.0 is a float, so both leave size at its default. An options table with a
    // number in it is dropped while ui_flutter beside it is still read, and the reverse. Unknown
    // keys are ignored.
    test_support::expect_parsed<LocalConfig>(
        "kb_layout_type = 'kept'\n",
        {
            {"size = [1, 2, 3]", with(same)},
            {"size = [1, 2, 3, 4, 5]", with(same)},
            {"size = [1, 2, 3, 4.0]", with(same)},
            {"size = [1, 2, 3, '4']", with(same)},
            {"size = [1, 2, 3, 2147483648]", with(same)},
            {"size = 4", with(same)},
            {"size = [1, -2, 3, 4]", with([](LocalConfig& c) {
                 c.size = {1, -2, 3, 4};
             })},
            {"remote_id = 5", with(same)},
            {"fav = ['a', 1]", with(same)},
            {"fav = 'a'", with(same)},
            {"fav = ['a', 'b']", with([](LocalConfig& c) {
                 c.fav = {"a", "b"};
             })},
            {"options = { a = 1 }\nui_flutter = { b = 'c' }", with([](LocalConfig& c) {
                 c.ui_flutter = {{"b", "c"}};
             })},
            {"[options]\na = 'x'\n[ui_flutter]\nb = 2", with([](LocalConfig& c) {
                 c.options = {{"a", "x"}};
             })},
            {"extra = [1, 2]", with(same)},
        });
}

TEST_F(LocalConfigTest, AFileThatIsNotTomlGivesTheDefaultsAndIsReplacedAtTheNextStore) {
    // The string is not closed before its line ends, which TOML forbids, so the text fails as a
    // whole rather than in one field.
    write_file(local_file(), "remote_id = 'a\nsize = [\n");
    ScopedCapture capture;
    EXPECT_EQ(options().get_local_option("x"), "");
    EXPECT_THAT(capture->messages(),
                testing::ElementsAre("Failed to load config '" + local_file().native() +
                                     "': Bad TOML data"));
    EXPECT_EQ(held(), LocalConfig{});
    options().set_local_option("x", "y");
    // Reading the file back succeeds only if the broken text was replaced, not added to.
    EXPECT_EQ(store().files().read_config_file<LocalConfig>(local_file()).value().options,
              (wmx_common::config::StringMap{{"x", "y"}}));
}

TEST_F(LocalConfigTest, AStoreThatCannotMakeTheFolderIsLoggedAndTheChangeStays) {
    // A plain file stands where the home folder should be, so creating a folder beneath it fails
    // even for root, which a permission bit would not ensure.
    write_file(temp.path() / "not-a-folder", "");
    system.home = temp.path() / "not-a-folder";
    ScopedCapture capture;
    options().set_local_option("theme", "dark");
    EXPECT_TRUE(capture->contains("Failed to store _local config: Failed to create directory"));
    // The failed write does not roll back the record in memory.
    EXPECT_EQ(options().get_local_option("theme"), "dark");
}

}  // namespace
