// Version-4 UUIDs and their text form.
#include "common/ids.hpp"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace {

namespace common = tarnwick::common;

// Digits follow byte order, and the bytes from 0xF0 on must come out with lower-case letters.
TEST(Uuid, TextHasTheHyphenatedLowerCaseForm) {
    const common::Uuid uuid{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                            0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5, 0x96, 0x87};
    EXPECT_EQ(common::uuid_to_string(uuid), "01234567-89ab-cdef-f0e1-d2c3b4a59687");
}

TEST(Uuid, FreshOnesAreVersionFourAndDiffer) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string text = common::uuid_to_string(common::new_v4_uuid());
        // Stops the test on a short text, since the positions checked below reach index 23.
        ASSERT_EQ(text.size(), 36u);
        EXPECT_EQ(text[8], '-');
        EXPECT_EQ(text[13], '-');
        EXPECT_EQ(text[18], '-');
        EXPECT_EQ(text[23], '-');
        EXPECT_EQ(text[14], '4');                                          // version
        // Variant bits 10 at the top of the ninth byte leave 8 to b as its first digit.
        EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos);  // variant
        seen.insert(text);
    }
    // Repeats would collapse in the set and leave fewer than 50.
    EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
