// The active-connection list and the options snapshot of the privacy-mode initialisation.
#include "common/registries.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(ActiveConnections, TheServiceStartsWithNone) {
    EXPECT_EQ(tarnwick::common::count_video_connections(), 0u);
}

// The expected 2 matches the two entries whose first field is 0, one without and one with a text
// in the second field.
TEST(ActiveConnections, CountsOnlyVideoConnections) {
    tarnwick::common::ActiveConnections connections;
    connections.add({0, std::nullopt, std::nullopt});
    connections.add({1, std::string("profile"), std::nullopt});
    connections.add({0, std::string("profile"), std::nullopt});
    connections.add({2, std::nullopt, std::nullopt});
    EXPECT_EQ(connections.count_video_connections(), 2u);
}

class UiOptionsTest : public ::testing::Test {
  protected:
    // The callbacks use stored_ and loads_, which are declared later and so are built after
    // options_. This works because they run at a look-up, not during construction.
    tarnwick::common::UiOptions options_{[](std::string_view key) -> std::optional<std::string> {
                                             if (key == "fixed") {
                                                 return std::string("built-in");
                                             }
                                             return std::nullopt;
                                         },
                                         [this] {
                                             ++loads_;
                                             // Returns a copy, so later edits of stored_ do not
                                             // reach a snapshot already taken.
                                             return stored_;
                                         }};
    wmx_common::config::StringMap stored_{{"fixed", "stored"}, {"privacy-mode-impl-key", "first"}};
    int loads_ = 0;
};

TEST_F(UiOptionsTest, BuiltInValuesWinAndNeedNoSnapshot) {
    EXPECT_EQ(options_.get_option("fixed"), "built-in");
    // The stored map also holds "fixed", yet nothing was loaded: the built-in callback is asked
    // first, and the snapshot is taken on demand.
    EXPECT_EQ(loads_, 0);
}

TEST_F(UiOptionsTest, KeepsTheOptionsOfTheFirstLookUp) {
    EXPECT_EQ(options_.get_option("privacy-mode-impl-key"), "first");
    stored_["privacy-mode-impl-key"] = "changed";
    stored_["new"] = "value";
    EXPECT_EQ(options_.get_option("privacy-mode-impl-key"), "first");
    // A key added after the snapshot is answered like a missing one, with an empty string, and
    // causes no second load.
    EXPECT_EQ(options_.get_option("new"), "");
    EXPECT_EQ(loads_, 1);
}

}  // namespace
