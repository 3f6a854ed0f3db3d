// Tests of the direct-path reader: whitespace, one value per text, depth, strings,
// numbers and the cursors over arrays and objects.
#include "wmx_common/json/text_source.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "wmx_common/json/source.hpp"

#include "json_read_support.hpp"

namespace json = wmx_common::json;
using json::Value;

namespace {

// Runs short JSON texts through the direct-path reader and checks both what it accepts and what it
// refuses. Most tests hand one text and a small lambda to read_all, which builds a TextSource,
// makes the one read and then calls finish, so leftover text fails as surely as a bad value. Where
// a rule must also hold for held values, the same text goes through read_held_value. The cursor
// tests drive begin_object and next_member by hand, where each member's value has to be consumed
// before the next name is asked for.
std::string nested_arrays(int levels) {
    return std::string(static_cast<std::size_t>(levels), '[') +
           std::string(static_cast<std::size_t>(levels), ']');
}

using json_test::read_all;

// Only space, tab, CR and LF count as whitespace. The refused texts include a leading byte order
// mark, a form feed, a vertical tab and a no-break space inside the array, along with empty input
// and a second value after the first.
TEST(JsonReader, OneValueWithOnlyJsonWhitespaceAround) {
    EXPECT_TRUE(json::read_held_value(" \t\r\n[1] \t\r\n").ok());
    const char* refused[] = {"",      " \n ",  "[1] x",      "[1][2]", "{} {}", "\xef\xbb\xbf[1]",
                             "\f[1]", "[1]\v", "[1\xc2\xa0]"};
    for (const char* text : refused) {
        EXPECT_FALSE(json::read_held_value(text).ok()) << text;
    }
}

TEST(JsonReader, NestingStopsAt127Levels) {
    // The limit is exact: 127 nested arrays pass and one more fails, although both texts are
    // balanced.
    EXPECT_TRUE(json::read_held_value(nested_arrays(127)).ok());
    EXPECT_FALSE(json::read_held_value(nested_arrays(128)).ok());
    // A deep input far beyond the limit is refused, not followed down.
    EXPECT_FALSE(json::read_held_value(std::string(100000, '[')).ok());

    // Skipping counts the levels it passes over, from the depth it starts at.
    for (const auto& [levels, ok] : {std::pair{126, true}, std::pair{127, false}}) {
        // The enclosing object takes one level itself. With 126 arrays inside, the total is 127
        // and passes; with 127 inside, it is 128 and the skip has to fail.
        const std::string text = "{\"x\":" + nested_arrays(levels) + "}";
        auto status = read_all(text, [](json::TextSource& s) -> platform::Status {
            auto cursor = s.begin_object();
            auto name = s.next_member(*cursor);
            if (auto skipped = s.skip(); !skipped) {
                return skipped;
            }
            // This second call reads the closing brace. Without it the brace would still be unread
            // when read_all calls finish, and the good case would fail too.
            auto end = s.next_member(*cursor);
            return end ? platform::Status{} : platform::Status{end.take_error()};
        });
        EXPECT_EQ(status.ok(), ok) << levels;
    }
}

TEST(JsonReader, StringEscapes) {
    struct Case {
        const char* json;
        // A std::string rather than a C string, because one expected result is a single NUL byte,
        // which a C string would show as empty.
        std::string decoded;
    };
    const Case cases[] = {
        {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {R"("\u0041\u00e9\u20AC")", "A\xc3\xa9\xe2\x82\xac"},
        {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
        {R"("\u0000")", std::string("\0", 1)},
        {"\"\xc3\xa9\x7f/\"", "\xc3\xa9\x7f/"},
    };
    for (const auto& c : cases) {
        auto text = read_all(c.json, [](json::TextSource& s) { return s.read_text(); });
        ASSERT_TRUE(text.ok()) << c.json;
        EXPECT_EQ(*text, c.decoded) << c.json;
    }
    // Covers raw control bytes, a surrogate without its partner, an unknown escape, short or
    // non-hex digits and unclosed strings. In the last text the backslash escapes the final quote,
    // so the string never ends.
    const char* refused[] = {"\"a\tb\"",          "\"\x1f\"",     R"("\ud800")", R"("\udc00")",
                             R"("\ud800\u0041")", R"("\ud800x")", R"("\x")",     R"("\u12")",
                             R"("\u12g4")",       "\"abc",        R"("\")"};
    for (const char* json_text : refused) {
        EXPECT_FALSE(read_all(json_text, [](json::TextSource& s) { return s.read_text(); }).ok())
            << json_text;
        // The same texts must fail on the held path, so both ways of reading agree on the string
        // rules.
        EXPECT_FALSE(json::read_held_value(json_text).ok()) << json_text;
    }
}

TEST(JsonReader, SharedByteBufferStringTakesControlBytesAndLoneSurrogates) {
    struct Case {
        const char* json;
        std::vector<std::uint8_t> bytes;
    };
    // A lone surrogate is kept as the three-byte form of its code: D800 gives ED A0 80 and DC00
    // gives ED B0 80, which is not valid UTF-8. A proper pair still joins into one four-byte
    // sequence. The same bytes may also come as an array of numbers.
    const Case cases[] = {
        {"\"a\tb\x01\"", {'a', 0x09, 'b', 0x01}},
        {R"("\ud800")", {0xED, 0xA0, 0x80}},
        {R"("\udc00x")", {0xED, 0xB0, 0x80, 'x'}},
        {R"("\ud83d\ude00")", {0xF0, 0x9F, 0x98, 0x80}},
        {R"("\ud800\u0041")", {0xED, 0xA0, 0x80, 'A'}},
        {R"("ab")", {0x61, 0x62}},
        {"[97,98]", {0x61, 0x62}},
        {"[]", {}},
    };
    for (const auto& c : cases) {
        auto bytes = read_all(c.json, [](json::TextSource& s) { return s.read_shared_bytes(); });
        ASSERT_TRUE(bytes.ok()) << c.json;
        EXPECT_EQ(*bytes, c.bytes) << c.json;
    }
    // Array elements must be integers from 0 to 255, so 1.0 is refused although it is whole. The
    // string form is looser about control bytes and surrogates only; an unknown escape still
    // fails.
    for (const char* refused : {"[256]", "[-1]", "[1.0]", "null", R"("\x")", "{}"}) {
        EXPECT_FALSE(
            read_all(refused, [](json::TextSource& s) { return s.read_shared_bytes(); }).ok())
            << refused;
    }
}

TEST(JsonReader, NumberGrammar) {
    // Size is no matter of grammar: the 30-digit integer is accepted although it fits no 64-bit
    // type.
    const char* accepted[] = {"0",    "-0",   "1.5",  "-1.5e-5",
                              "1e5",  "1E+5", "1e-0", "123456789012345678901234567890",
                              "0.0e0"};
    for (const char* text : accepted) {
        EXPECT_TRUE(read_all(text, [](json::TextSource& s) { return s.read_number(); }).ok())
            << text;
    }
    // A text may fail in read_number itself or in the finish that follows, when only a prefix such
    // as the 0 of 0x10 is a number. The test does not tell the two apart.
    const char* refused[] = {"01",  "+1",   ".5",  "1.",       "1e",        "1e+",  "-",
                             "--1", "0x10", "NaN", "Infinity", "-Infinity", "1.e5", "- 1"};
    for (const char* text : refused) {
        EXPECT_FALSE(read_all(text, [](json::TextSource& s) { return s.read_number(); }).ok())
            << text;
        EXPECT_FALSE(json::read_held_value(text).ok()) << text;
    }
}

TEST(JsonReader, NumbersAreClassifiedBeforeConversion) {
    using K = json::Number::Kind;
    struct Case {
        const char* text;
        K kind;
    };
    // An integer spelling stays an integer only while it fits: up to 2^64 - 1 without a sign, down
    // to -2^63 with one. One step past either end becomes floating. -0 is floating as well, since
    // an integer could not keep its sign.
    const Case cases[] = {
        {"0", K::unsigned_int},
        {"18446744073709551615", K::unsigned_int},
        {"18446744073709551616", K::floating},
        {"-1", K::negative_int},
        {"-9223372036854775808", K::negative_int},
        {"-9223372036854775809", K::floating},
        {"-0", K::floating},
        {"1.0", K::floating},
        {"1e2", K::floating},
    };
    for (const auto& c : cases) {
        auto n = read_all(c.text, [](json::TextSource& s) { return s.read_number(); });
        ASSERT_TRUE(n.ok()) << c.text;
        EXPECT_EQ(n->kind, c.kind) << c.text;
    }
    auto min =
        read_all("-9223372036854775808", [](json::TextSource& s) { return s.read_number(); });
    EXPECT_EQ(min->i, std::numeric_limits<std::int64_t>::min());
    auto zero = read_all("-0", [](json::TextSource& s) { return s.read_number(); });
    // The sign bit is tested because -0.0 == 0.0 holds, so an equality check would not notice a
    // lost sign.
    EXPECT_TRUE(std::signbit(zero->f));
}

// True when the text is one integer that fits T with nothing but whitespace after it. The value
// itself is dropped, so callers learn about acceptance only.
template <class T>
bool reads_as(const char* text) {
    return read_all(text, [](json::TextSource& s) { return json::read_integer<T>(s); }).ok();
}

TEST(JsonReader, IntegersRespectTheirRange) {
    EXPECT_TRUE(reads_as<std::int32_t>("2147483647"));
    EXPECT_TRUE(reads_as<std::int32_t>("-2147483648"));
    EXPECT_FALSE(reads_as<std::int32_t>("2147483648"));
    EXPECT_FALSE(reads_as<std::int32_t>("-2147483649"));
    EXPECT_TRUE(reads_as<std::uint32_t>("4294967295"));
    EXPECT_FALSE(reads_as<std::uint32_t>("4294967296"));
    // A negative number is refused for an unsigned type, not wrapped round to 4294967295.
    EXPECT_FALSE(reads_as<std::uint32_t>("-1"));
    EXPECT_TRUE(reads_as<std::uint64_t>("18446744073709551615"));
    EXPECT_FALSE(reads_as<std::uint64_t>("18446744073709551616"));
    EXPECT_TRUE(reads_as<std::int64_t>("-9223372036854775808"));
    // 2^63 is a valid unsigned number to the reader, so the refusal here comes from the range of
    // the target type.
    EXPECT_FALSE(reads_as<std::int64_t>("9223372036854775808"));
    EXPECT_FALSE(reads_as<std::uint8_t>("256"));
    EXPECT_FALSE(reads_as<std::int8_t>("-129"));
    EXPECT_TRUE(reads_as<std::int16_t>("-32768"));
    // A float is never an integer, whole or not; neither is a string.
    for (const char* text : {"1.0", "7.0", "-0", "1e0", "\"1\"", "null", "true"}) {
        EXPECT_FALSE(reads_as<std::int32_t>(text)) << text;
        EXPECT_FALSE(reads_as<std::uint64_t>(text)) << text;
    }
}

TEST(JsonReader, Float32FromAnyNumber) {
    struct Case {
        const char* text;
        float value;
    };
    // 16777217 is 2^24 + 1, halfway between two floats, and rounds to the even one, 16777216.
    // Numbers too large for a float become infinity and those too small become zero; neither is an
    // error.
    const Case cases[] = {
        {"1", 1.0f},
        {"1.0", 1.0f},
        {"-2", -2.0f},
        {"16777217", 16777216.0f},  // an integer converts directly, with one rounding
        {"1e39", std::numeric_limits<float>::infinity()},
        {"-1e400", -std::numeric_limits<float>::infinity()},
        {"1e-400", 0.0f},
        {"3.4028235e38", std::numeric_limits<float>::max()},
    };
    for (const auto& c : cases) {
        auto f = read_all(c.text, [](json::TextSource& s) { return json::read_f32(s); });
        ASSERT_TRUE(f.ok()) << c.text;
        EXPECT_EQ(*f, c.value) << c.text;
    }
    for (const char* text : {"null", "\"1\"", "true", "[1]"}) {
        EXPECT_FALSE(read_all(text, [](json::TextSource& s) { return json::read_f32(s); }).ok());
    }
}

TEST(JsonReader, LiteralsAreExact) {
    EXPECT_TRUE(*read_all("true", [](json::TextSource& s) { return s.read_bool(); }));
    EXPECT_FALSE(*read_all("false", [](json::TextSource& s) { return s.read_bool(); }));
    EXPECT_TRUE(read_all("null", [](json::TextSource& s) { return s.read_null(); }).ok());
    // Texts such as nulls and truefalse begin with a whole literal, so they check that the rest is
    // not ignored.
    for (const char* text : {"tru", "True", "nul", "nulls", "fals", "truefalse"}) {
        EXPECT_FALSE(json::read_held_value(text).ok()) << text;
    }
    for (const char* text : {"tru", "True", "1", "\"true\"", "null", "truex"}) {
        EXPECT_FALSE(read_all(text, [](json::TextSource& s) { return s.read_bool(); }).ok())
            << text;
    }
    for (const char* text : {"nul", "Null", "0", "\"null\"", "false", "nulls"}) {
        EXPECT_FALSE(read_all(text, [](json::TextSource& s) { return s.read_null(); }).ok())
            << text;
    }
}

TEST(JsonReader, ArrayAndObjectCursorsFollowTheSyntax) {
    auto count_elements = [](std::string_view text) -> platform::Result<int> {
        int count = 0;
        auto status = read_all(text, [&](json::TextSource& s) {
            // The callback has to consume exactly one element, here by skipping it, so that the
            // reader next meets a comma or the closing bracket.
            return json::read_elements(s, [&](json::TextSource& e) {
                ++count;
                return e.skip();
            });
        });
        return status ? platform::Result<int>(count) : status.take_error();
    };
    EXPECT_EQ(*count_elements("[]"), 0);
    EXPECT_EQ(*count_elements(" [ 1 , [2] , {\"a\":3} ] "), 3);
    for (const char* bad : {"[1,]", "[,1]", "[1 2]", "[1", "[", "{}", "[1,,2]"}) {
        EXPECT_FALSE(count_elements(bad).ok()) << bad;
    }

    // Joins the member names, each followed by a semicolon, so that one string shows their order,
    // repeats and decoding.
    auto names = [](std::string_view text) -> platform::Result<std::string> {
        std::string joined;
        json::TextSource s(text);
        auto cursor = s.begin_object();
        if (!cursor) {
            return cursor.take_error();
        }
        for (;;) {
            auto name = s.next_member(*cursor);
            if (!name) {
                return name.take_error();
            }
            // An empty optional marks the end of the object. It differs from a member whose name
            // is the empty string, which would arrive as a present but empty name.
            if (!*name) {
                break;
            }
            joined += std::string(**name) + ";";
            // The value must be passed over before the next call to next_member, which expects a
            // comma or the closing brace.
            if (auto status = s.skip(); !status) {
                return status.take_error();
            }
        }
        if (auto status = s.finish(); !status) {
            return status.take_error();
        }
        return joined;
    };
    EXPECT_EQ(*names("{}"), "");
    EXPECT_EQ(*names(R"({"a":1, "a":2 ,"\u0062\n":null})"), "a;a;b\n;");
    for (const char* bad : {R"({"a":1,})", R"({"a" 1})", R"({a:1})", R"({"a":1 "b":2})", R"({1:2})",
                            R"({"a":})", R"({"a":1)", "{\"a\tb\":1}"}) {
        EXPECT_FALSE(names(bad).ok()) << bad;
    }
}

// Skipping checks what it passes over as strictly as reading it would.
TEST(JsonReader, SkipValidatesTheWholeValue) {
    // Each text has one fault, most of them inside a container: a wrong closing bracket, a short
    // escape, a raw tab, a leading zero, a cut literal, a trailing comma, a lone surrogate and a
    // bare minus.
    for (const char* bad : {"[1,2,}", "{\"a\":\"\\u00\"}", "\"raw\ttab\"", "[01]", "[tru]",
                            "{\"a\":1,}", "[\"\\ud800\"]", "-"}) {
        EXPECT_FALSE(read_all(bad, [](json::TextSource& s) { return s.skip(); }).ok()) << bad;
    }
    EXPECT_TRUE(read_all(R"([1,{"r":null,"q":[true,false,-1.5e3,"\ud83d\ude00"]}])",
                         [](json::TextSource& s) { return s.skip(); })
                    .ok());
}

}  // namespace
