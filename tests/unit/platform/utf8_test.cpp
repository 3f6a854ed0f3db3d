// Tests of the UTF-8 module and the hexadecimal digit values: well-formed and ill-formed
// sequences at every length, the sequence lengths a lossy decoder steps by, and the encoding
// at each length boundary.
#include "platform/utf8.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/hex.hpp"

namespace {

using platform::append_utf8;
using platform::is_valid_utf8;
using platform::utf8_sequence;

std::string encoded(char32_t cp) {
    std::string out;
    append_utf8(out, cp);
    return out;
}

TEST(Utf8, ValidationAcceptsWellFormedTextOnly) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"", true},
        {std::string("\0", 1), true},
        {"plain ascii text longer than sixteen bytes", true},
        {"\x7F", true},
        {"\xC2\x80", true},          // U+0080, the first two-byte form
        {"\xDF\xBF", true},          // U+07FF
        {"\xE0\xA0\x80", true},      // U+0800, the first three-byte form
        {"\xED\x9F\xBF", true},      // U+D7FF, just below the surrogates
        {"\xEE\x80\x80", true},      // U+E000, just above them
        {"\xEF\xBF\xBF", true},      // U+FFFF
        {"\xF0\x90\x80\x80", true},  // U+10000, the first four-byte form
        {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF, the last code point
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},
        // Overlong forms of every length.
        {"\xC0\x80", false},
        {"\xC1\xBF", false},
        {"\xE0\x80\x80", false},
        {"\xE0\x9F\xBF", false},
        {"\xF0\x80\x80\x80", false},
        {"\xF0\x8F\xBF\xBF", false},
        // Surrogates.
        {"\xED\xA0\x80", false},
        {"\xED\xBF\xBF", false},
        {"\xED\xA0\xBD\xED\xB8\x80", false},  // a pair encoded as two three-byte forms
        // Above U+10FFFF.
        {"\xF4\x90\x80\x80", false},
        {"\xF5\x80\x80\x80", false},
        {"\xF7\xBF\xBF\xBF", false},
        {"\xF8\x88\x80\x80\x80", false},
        {"\xFF", false},
        {"\xFE", false},
        // Truncated sequences, also at the end of a longer text.
        {"\xC3", false},
        {"\xE2\x82", false},
        {"\xF0\x9F\x98", false},
        {"abcdefgh\xE2\x82", false},
        {"abcdefghijklmnopq\xF0\x9F\x98", false},
        // A continuation byte where a lead byte belongs, or a lead where a continuation does.
        {"\x80", false},
        {"\xBF", false},
        {"\xC3\xA9\xA9", false},
        {"\xE2\x28\xA1", false},
        {"\xF0\x9F\x98\x28", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
    }
}

// The ASCII fast path reads eight and sixteen bytes at a time: a non-ASCII byte at any position
// of a longer run must still be seen.
TEST(Utf8, ValidationFindsASequenceAtEveryPositionOfALongRun) {
    const std::string ascii(40, 'a');
    for (std::size_t at = 0; at <= ascii.size(); ++at) {
        const std::string head = ascii.substr(0, at);
        const std::string tail = ascii.substr(at);
        EXPECT_TRUE(is_valid_utf8(head + "\xE2\x82\xAC" + tail)) << at;
        EXPECT_FALSE(is_valid_utf8(head + "\xFF" + tail)) << at;
        EXPECT_FALSE(is_valid_utf8(head + "\xED\xA0\x80" + tail)) << at;
        EXPECT_FALSE(is_valid_utf8(head + "\xE2\x82")) << at;
    }
}

// The last bytes of a text are checked as one word that overlaps the bytes before them: every
// length, with the sequence at the very end, must still be judged by its bytes.
TEST(Utf8, ValidationJudgesTheLastBytesOfATextOfEveryLength) {
    for (std::size_t length = 0; length <= 40; ++length) {
        const std::string ascii(length, 'a');
        EXPECT_TRUE(is_valid_utf8(ascii)) << length;
        EXPECT_TRUE(is_valid_utf8(ascii + "\xC3\xA9")) << length;
        EXPECT_TRUE(is_valid_utf8("\xC3\xA9" + ascii)) << length;
        EXPECT_TRUE(is_valid_utf8("\xF0\x9F\x98\x80" + ascii + "\xE2\x82\xAC")) << length;
        EXPECT_FALSE(is_valid_utf8(ascii + "\xFF")) << length;
        EXPECT_FALSE(is_valid_utf8(ascii + "\xFFz")) << length;
        EXPECT_FALSE(is_valid_utf8(ascii + "\xE2\x82")) << length;
        EXPECT_FALSE(is_valid_utf8("\xC3\xA9" + ascii + "\x80")) << length;
    }
}

TEST(Utf8, SequenceLengthOfWellFormedAndIllFormedStarts) {
    struct Case {
        std::string bytes;
        std::size_t length;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"a", 1, true},
        {"ab", 1, true},
        {"\xC3\xA9xyz", 2, true},
        {"\xE2\x82\xAC", 3, true},
        {"\xF4\x8F\xBF\xBF\xF4", 4, true},
        // The maximal ill-formed subpart: the longest start of a well-formed sequence.
        {"\x80", 1, false},
        {"\xC0\x80", 1, false},
        {"\xF5\x80", 1, false},
        {"\xC3", 1, false},
        {"\xC3\x41", 1, false},
        {"\xE0\x80\x80", 1, false},  // overlong: the second byte is out of range already
        {"\xED\xA0\x80", 1, false},  // surrogate
        {"\xF4\x90\x80\x80", 1, false},
        {"\xE2\x82", 2, false},
        {"\xE2\x82\x41", 2, false},
        {"\xF0\x9F\x98", 3, false},
        {"\xF0\x9F\x98\xF0\x9F\x98\x80", 3, false},
        {"\xF1\x80\x41", 2, false},
    };
    for (const auto& c : cases) {
        const auto sequence = utf8_sequence(c.bytes);
        EXPECT_EQ(sequence.length, c.length) << testing::PrintToString(c.bytes);
        EXPECT_EQ(sequence.valid, c.valid) << testing::PrintToString(c.bytes);
    }
}

TEST(Utf8, EncodingAtEachLengthBoundary) {
    struct Case {
        char32_t code_point;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {0x0, std::string("\0", 1)},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xD7FF, "\xED\x9F\xBF"},
        {0xE000, "\xEE\x80\x80"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        // A lone surrogate gets the three-byte form of its value, which is not UTF-8.
        {0xD800, "\xED\xA0\x80"},
        {0xDFFF, "\xED\xBF\xBF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encoded(c.code_point), c.bytes)
            << std::hex << static_cast<std::uint32_t>(c.code_point);
    }
    std::string appended = "x";
    append_utf8(appended, 0xE9);
    EXPECT_EQ(appended, "x\xC3\xA9");
}

// Encoder, validator and decoder agree on every code point: each scalar value encodes to one
// well-formed sequence of the expected length that decodes back to it; each surrogate to none.
TEST(Utf8, EveryScalarValueEncodesToOneWellFormedSequenceThatDecodesBack) {
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        const std::string bytes = encoded(cp);
        const std::size_t want = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
        const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
        ASSERT_EQ(bytes.size(), want) << std::hex << static_cast<std::uint32_t>(cp);
        ASSERT_EQ(is_valid_utf8(bytes), !surrogate) << std::hex << static_cast<std::uint32_t>(cp);
        const auto sequence = utf8_sequence(bytes);
        ASSERT_EQ(sequence.valid, !surrogate) << std::hex << static_cast<std::uint32_t>(cp);
        ASSERT_EQ(sequence.length, surrogate ? 1 : want)
            << std::hex << static_cast<std::uint32_t>(cp);
        if (!surrogate) {
            const auto decoded = platform::decode_utf8(bytes);
            ASSERT_EQ(decoded.value, cp) << std::hex << static_cast<std::uint32_t>(cp);
            ASSERT_EQ(decoded.length, want) << std::hex << static_cast<std::uint32_t>(cp);
        }
    }
}

TEST(Utf8, TrimmingStopsAtTheFirstCharacterThatIsNoWhiteSpace) {
    EXPECT_EQ(platform::trim_unicode_white_space(" \xe3\x80\x80x\xc2\xa0y\n\xe2\x80\xa9"),
              "x\xc2\xa0y");
    EXPECT_EQ(platform::trim_unicode_white_space("\xc2\x85\t \xe2\x80\x80"), "");
    EXPECT_EQ(platform::trim_unicode_white_space(""), "");
    // Ill-formed bytes are no white space: trimming stops at them and reads nothing past the
    // text, which lies in a heap block of exactly its size so that ASan sees any read beyond.
    const std::pair<std::string, std::string> ill_formed[] = {
        {"a\x80\x80\x80\x80\x80", "a\x80\x80\x80\x80\x80"},
        {"\xF0", "\xF0"},
        {" \xE3\x80", "\xE3\x80"},
        {"\xE3\x80 ", "\xE3\x80"},
        {" \xED\xA0\x80 ", "\xED\xA0\x80"},  // an encoded surrogate
    };
    for (const auto& [bytes, want] : ill_formed) {
        const auto block = std::make_unique<char[]>(bytes.size());
        std::memcpy(block.get(), bytes.data(), bytes.size());
        EXPECT_EQ(platform::trim_unicode_white_space({block.get(), bytes.size()}), want)
            << testing::PrintToString(bytes);
    }
    // Multi-byte characters at either end that are not white space stay whole.
    EXPECT_EQ(platform::trim_unicode_white_space("\xe2\x80\x8b"
                                                 "a\xf0\x9f\x98\x80"),
              "\xe2\x80\x8b"
              "a\xf0\x9f\x98\x80");
}

TEST(Hex, DigitValuesInBothCasesAndNothingElse) {
    struct Case {
        char c;
        int value;
    };
    const std::vector<Case> cases = {
        {'0', 0},  {'9', 9},  {'a', 10},  {'f', 15},    {'A', 10},    {'F', 15}, {'c', 12},
        {'D', 13}, {'/', -1}, {':', -1},  {'@', -1},    {'G', -1},    {'`', -1}, {'g', -1},
        {' ', -1}, {'x', -1}, {'\0', -1}, {'\xB0', -1}, {'\xFF', -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::hex_value(c.c), c.value) << c.c;
    }
}

}  // namespace
