// A store on a fake platform for the tests of the settings record and what is built on it, with
// the settings file, the record it holds and the count of stores (renames over a record file).
#pragma once

#include <string>
#include <vector>

#include "support/store_test.hpp"
#include "wmx_common/config/config_store.hpp"

namespace test_support {

// A file text and the record it must read as.
template <class R>
struct ParseCase {
    std::string toml;
    R want;
};

// Each case's text, after the prefix line, must parse into its record.
template <class R>
void expect_parsed(const std::string& prefix, const std::vector<ParseCase<R>>& cases) {
    for (const auto& c : cases) {
        auto read = wmx_common::config::parse_record_text<R>(prefix + c.toml + "\n");
        ASSERT_TRUE(read.ok()) << c.toml;
        EXPECT_EQ(read.value(), c.want) << c.toml;
    }
}

class SettingsTest : public StoreTest {
  protected:
    wmx_common::config::SettingsMaps& maps() { return store().settings(); }
    wmx_common::config::SettingsRecord& settings() { return store().settings_record(); }
    wmx_common::config::Options& options() { return store().options(); }

    std::filesystem::path settings_file() { return store().files().file_path("2"); }
    std::filesystem::path local_file() { return store().files().file_path("_local"); }
    // The record as the settings file holds it (sealed fields sealed).
    wmx_common::config::Config2 file_record() {
        auto read = store().files().read_config_file<wmx_common::config::Config2>(settings_file());
        EXPECT_TRUE(read.ok());
        return read.ok() ? read.value() : wmx_common::config::Config2{};
    }
    std::string sealed(std::string_view text) {
        return store().secrets().encrypt_stored_secret(text, 1'048'576);
    }
    // Record files written so far: every store ends with one rename.
    int stores() { return fs.renames(); }
};

}  // namespace test_support
