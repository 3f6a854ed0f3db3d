// The user-name fallbacks and the test for a custom app name.
#include "common/app_identity.hpp"

#include <string>

#include <gtest/gtest.h>

#include "support/fake_system.hpp"

namespace {

namespace common = tarnwick::common;

TEST(UserName, FallsBackToUnknown) {
    struct Case {
        // A result holds either a name or an error, so one table covers a failed lookup and odd
        // names alike.
        platform::Result<std::string> user;
        std::string expected;
    };
    // The byte 0xff occurs nowhere in valid UTF-8, so that name is replaced whole, not repaired.
    const Case cases[] = {
        {std::string("alice"), "alice"},
        {platform::Error{"no entry"}, "Unknown"},
        {std::string(""), "Unknown"},
        {std::string("bad\xff"), "Unknown"},
    };
    for (const auto& c : cases) {
        test_support::FakeSystem system;
        system.user = c.user;
        EXPECT_EQ(common::get_user_name(system), c.expected);
    }
}

TEST(AppName, OnlyTheExactProductNameIsNotCustom) {
    EXPECT_FALSE(common::is_custom_app_name("Corvex"));
    // Letter case and a trailing space both count: the comparison neither folds nor trims.
    EXPECT_TRUE(common::is_custom_app_name("corvex"));
    EXPECT_TRUE(common::is_custom_app_name("Corvex "));
    EXPECT_TRUE(common::is_custom_app_name("Acme Desk"));
}

}  // namespace
