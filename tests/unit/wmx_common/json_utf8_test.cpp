// The UTF-8 check of the JSON layer: well-formed text only, no overlong forms, surrogates or
// code points above U+10FFFF.
#include "wmx_common/json/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace json = wmx_common::json;

namespace {

TEST(JsonUtf8, AcceptsWellFormedAndRefusesTheRest) {
    const std::string valid[] = {"",
                                 "plain ascii text longer than eight",
                                 "\xc3\xa9",
                                 "\xe2\x82\xac",
                                 "\xf0\x9f\x98\x80",
                                 "\xf4\x8f\xbf\xbf",
                                 "\xed\x9f\xbf",
                                 std::string("\0", 1)};
    for (const auto& s : valid) {
        EXPECT_TRUE(json::is_valid_utf8(s)) << s;
    }
    const std::string invalid[] = {"\xc0\x80",          // overlong NUL
                                   "\xe0\x80\x80",      // overlong three-byte
                                   "\xed\xa0\x80",      // surrogate U+D800
                                   "\xf4\x90\x80\x80",  // above U+10FFFF
                                   "\xf5\x80\x80\x80", "\x80", "\xc3",
                                   "abcdefgh\xe2\x82", "\xff", "\xe2\x28\xa1"};
    for (const auto& s : invalid) {
        EXPECT_FALSE(json::is_valid_utf8(s)) << s;
    }
}

}  // namespace
