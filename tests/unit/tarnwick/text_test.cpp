// The text forms of booleans and UTF-8 bytes.
#include "common/text.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

namespace common = tarnwick::common;

TEST(TextHelpers, FormatBoolAndUtf8) {
    EXPECT_EQ(common::format_bool(true), "true");
    EXPECT_EQ(common::format_bool(false), "false");
    EXPECT_EQ(common::as_utf8_str("h\xc3\xa9"), std::optional<std::string>("h\xc3\xa9"));
    EXPECT_EQ(common::as_utf8_str("h\xc3"), std::nullopt);
}

}  // namespace
