// The options snapshot of the privacy-mode initialisation.
#include "common/ui_options.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

class UiOptionsTest : public ::testing::Test {
  protected:
    tarnwick::common::UiOptions options_{[](std::string_view key) -> std::optional<std::string> {
                                             if (key == "fixed") {
                                                 return std::string("built-in");
                                             }
                                             return std::nullopt;
                                         },
                                         [this] {
                                             ++loads_;
                                             return stored_;
                                         }};
    wmx_common::config::StringMap stored_{{"fixed", "stored"}, {"privacy-mode-impl-key", "first"}};
    int loads_ = 0;
};

TEST_F(UiOptionsTest, BuiltInValuesWinAndNeedNoSnapshot) {
    EXPECT_EQ(options_.get_option("fixed"), "built-in");
    EXPECT_EQ(loads_, 0);
}

TEST_F(UiOptionsTest, KeepsTheOptionsOfTheFirstLookUp) {
    EXPECT_EQ(options_.get_option("privacy-mode-impl-key"), "first");
    stored_["privacy-mode-impl-key"] = "changed";
    stored_["new"] = "value";
    EXPECT_EQ(options_.get_option("privacy-mode-impl-key"), "first");
    EXPECT_EQ(options_.get_option("new"), "");
    EXPECT_EQ(loads_, 1);
}

}  // namespace
