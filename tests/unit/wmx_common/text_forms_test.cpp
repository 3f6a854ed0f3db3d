// Tests of the store's lossy UTF-8 decoding: one U+FFFD for each maximal ill-formed subpart.
#include "wmx_common/config/text_forms.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using wmx_common::config::utf8_lossy;

TEST(ConfigUtf8, LossyDecodingReplacesEachMaximalSubpart) {
    const std::string r = "\xEF\xBF\xBD";  // U+FFFD
    struct Case {
        std::string bytes;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"\xFF", r},
        {"a\xC3", "a" + r},
        {"\xE2\x82"
         "b",
         r + "b"},
        {"\xF0\x9F\x98\xF0\x9F\x98\x80", r + "\xF0\x9F\x98\x80"},
        {"\xC0\xAF", r + r},                  // overlong: each byte on its own
        {"\xED\xA0\x80", r + r + r},          // surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
        // The example of the Unicode standard's recommended practice.
        {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         "a" + r + r + r + "b" + r + "c" + r + r + "d"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_lossy(c.bytes), c.text) << testing::PrintToString(c.bytes);
    }
}

}  // namespace
