// Text rules: the white-space trim against ICU's own property on every code point, the
// character classes of passwords, control characters and lengths.
#include "local_access_profiles/text_rules.hpp"

#include <unicode/uchar.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/utf8.hpp"

namespace {

using namespace tarnwick::local_access_profiles;

// Compares all code points with ICU, each as a text of its own, and checks that white space
// between two letters is kept.
TEST(TextRules, TrimAgreesWithTheUnicodeWhiteSpacePropertyOnEveryCodePoint) {
    int white = 0;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        // Surrogates are no characters of their own and have no valid UTF-8 form.
        if (c >= 0xD800 && c <= 0xDFFF) {
            continue;
        }
        std::string text;
        platform::append_utf8(text, c);
        const bool expected = u_isUWhiteSpace(static_cast<UChar32>(c)) != 0;
        ASSERT_EQ(is_blank(text), expected) << std::hex << static_cast<std::uint32_t>(c);
        ASSERT_EQ(trim_text("a" + text + "b"), "a" + text + "b");
        white += expected ? 1 : 0;
    }
    // Pins the size of the set too, so an ICU whose property covers other characters is noticed.
    EXPECT_EQ(white, 25);
}

TEST(TextRules, BlankAndTrimmed) {
    EXPECT_TRUE(is_blank(""));
    // The last two characters are the no-break space and the ideographic space, both of more than
    // one byte.
    EXPECT_TRUE(is_blank(" \t\n\xc2\xa0\xe3\x80\x80"));
    EXPECT_FALSE(is_blank(" \xe2\x80\x8b "));  // zero width space is no white space
    EXPECT_EQ(trim_text("\xc2\xa0 id 1\n"), "id 1");
}

// The classes overlap and leave gaps: the Roman numeral counts as numeric and upper case, the
// title-case digraph as none of the three.
TEST(TextRules, PasswordClasses) {
    struct Case {
        char32_t c;
        bool numeric, lower, upper;
    };
    const Case cases[] = {
        {U'7', true, false, false},    {0x0661, true, false, false},  // Arabic-Indic one
        {0x00B2, true, false, false},                                 // superscript two
        {0x2160, true, false, true},                                  // Roman numeral one
        {0x03A9, false, false, true},  {0x00DF, false, true, false},  // omega, sharp s
        {0x01C5, false, false, false},                                // title-case digraph
        {U'a', false, true, false},    {U'Z', false, false, true},   {U'_', false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_numeric_char(c.c), c.numeric) << std::hex << static_cast<std::uint32_t>(c.c);
        EXPECT_EQ(is_lowercase_char(c.c), c.lower) << std::hex << static_cast<std::uint32_t>(c.c);
        EXPECT_EQ(is_uppercase_char(c.c), c.upper) << std::hex << static_cast<std::uint32_t>(c.c);
    }
}

// Control characters are judged after decoding: "\xc2\x85" is U+0085 and counts, while U+2028 does
// not, though its second byte is 0x80.
TEST(TextRules, ControlCharactersAndLengths) {
    for (std::uint32_t c : {0x00u, 0x1Fu, 0x7Fu, 0x85u, 0x9Fu}) {
        EXPECT_TRUE(is_control_char(c)) << c;
    }
    for (std::uint32_t c : {0x20u, 0x7Eu, 0xA0u, 0x2028u}) {
        EXPECT_FALSE(is_control_char(c)) << c;
    }
    EXPECT_TRUE(contains_control_char("name\xc2\x85"));
    // The length is given because a plain literal would end at the zero byte.
    EXPECT_TRUE(contains_control_char(std::string("a\0b", 3)));
    EXPECT_FALSE(contains_control_char("caf\xc3\xa9 \xe2\x80\xa8"));
    // Counts code points, not bytes: 3 letters, one 2-byte and one 4-byte character make 5 from 9
    // bytes.
    EXPECT_EQ(char_count("caf\xc3\xa9\xf0\x9f\x98\x80"), 5u);
}

}  // namespace
