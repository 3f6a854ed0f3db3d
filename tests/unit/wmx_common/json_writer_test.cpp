// Tests of the message writer: exact bytes of strings, integers, floats and the composed forms.
#include "wmx_common/json/writer.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <vector>

#include "wmx_common/json/source.hpp"

namespace json = wmx_common::json;

namespace {

// Compares the writers' output byte for byte with the expected JSON, then feeds written floats
// back through the reader. The small helpers here wrap one write function each and return its
// output as a fresh string. The write functions append to the string they are given, so tests that
// reuse one string clear it between cases. Composed forms nest through callbacks or through the
// strings that ObjectWriter and ArrayWriter hand out for the next value.
std::string text(std::string_view s) {
    std::string out;
    json::write_json_string(out, s);
    return out;
}

std::string f32(float value) {
    std::string out;
    json::write_f32(out, value);
    return out;
}

template <class T>
std::string integer(T value) {
    std::string out;
    json::write_integer(out, value);
    return out;
}

TEST(JsonWriter, EscapesOnlyQuoteBackslashAndControlBytes) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"a\tb\nc\x1f", R"("a\tb\nc\u001f")"},
        {"/\xc3\xa9\x7f", "\"/\xc3\xa9\x7f\""},  // slash, é and DEL unchanged
        {"\"\\", R"("\"\\")"},
        {std::string("\0\x01\x1b", 3), R"("\u0000\u0001\u001b")"},
        {"\b\f\r", R"("\b\f\r")"},
        {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // outside the BMP stays raw
        {"", R"("")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text(c.in), c.out);
    }
}

TEST(JsonWriter, IntegersArePlainDecimal) {
    EXPECT_EQ(integer(std::int32_t{0}), "0");
    EXPECT_EQ(integer(std::numeric_limits<std::int32_t>::min()), "-2147483648");
    EXPECT_EQ(integer(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(integer(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
    // The eight-bit types are often character types in C++, so these two cases make sure they come
    // out as numbers and not as single characters.
    EXPECT_EQ(integer(std::int8_t{-128}), "-128");
    EXPECT_EQ(integer(std::uint8_t{255}), "255");
    EXPECT_EQ(integer(std::uint16_t{65535}), "65535");
}

TEST(JsonWriter, FloatsTakeTheShortestFormInFourLayouts) {
    struct Case {
        float in;
        const char* out;
    };
    // In the notes below, p is where the decimal point falls relative to the first digit: 12.34
    // has p = 2, and 0.001234 has p = -2. The rows show plain notation from p = -5 to p = 13 and
    // an exponent outside that. Thus 0.000001 (p = -5) is written out, while 1e-7 (p = -6) is not.
    // Whole numbers in plain notation end in .0. The digits are the fewest that identify the
    // float, so the smallest one is 1e-45.
    const Case cases[] = {
        {1.0f, "1.0"},
        {0.1f, "0.1"},
        {-0.0f, "-0.0"},
        {0.0f, "0.0"},
        {1e20f, "1e20"},
        {1.5e-7f, "1.5e-7"},
        {0.000001f, "0.000001"},
        {1e-7f, "1e-7"},
        {15000000000.0f, "15000000000.0"},
        {12.34f, "12.34"},
        {0.001234f, "0.001234"},
        {3.4028235e38f, "3.4028235e38"},
        {-2.5f, "-2.5"},
        {1e12f, "1000000000000.0"},  // p = 13: still written out whole
        {1e13f, "1e13"},             // p = 14: exponent form
        {123456.7f, "123456.7"},
        {0.00001234f, "0.00001234"},    // p = -4
        {0.000001234f, "0.000001234"},  // p = -5
        {1.234e-7f, "1.234e-7"},
        {1.5e15f, "1.5e15"},
        {std::numeric_limits<float>::denorm_min(), "1e-45"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(f32(c.in), c.out) << c.out;
    }
}

TEST(JsonWriter, NonFiniteFloatsAreNull) {
    EXPECT_EQ(f32(std::numeric_limits<float>::quiet_NaN()), "null");
    EXPECT_EQ(f32(std::numeric_limits<float>::infinity()), "null");
    EXPECT_EQ(f32(-std::numeric_limits<float>::infinity()), "null");
}

// Every written float must read back, by way of the reader's number path, as the same bits.
TEST(JsonWriter, FloatsReadBackExactly) {
    std::string out;
    // 0x7F800000 is the bit pattern of infinity, so stopping below it leaves zero, the subnormals
    // and the normal floats. The step of 7999 samples about 267,000 patterns, each tried with both
    // signs.
    for (std::uint64_t bits = 0; bits < 0x7F800000u; bits += 0x1F3F) {
        for (const std::uint32_t sign : {0u, 0x80000000u}) {
            const float value = std::bit_cast<float>(static_cast<std::uint32_t>(bits) | sign);
            out.clear();
            json::write_f32(out, value);
            json::TextSource source(out);
            auto back = json::read_f32(source);
            ASSERT_TRUE(back.ok()) << out;
            // Compares bits, since -0.0 and 0.0 are equal as floats and a lost sign would pass
            // unnoticed.
            ASSERT_EQ(std::bit_cast<std::uint32_t>(*back), std::bit_cast<std::uint32_t>(value))
                << out;
        }
    }
}

TEST(JsonWriter, ByteListsAndMaps) {
    std::string out;
    json::write_byte_list(out, std::vector<std::uint8_t>{});
    EXPECT_EQ(out, "[]");
    out.clear();
    json::write_byte_list(out, std::vector<std::uint8_t>{0, 1, 255});
    EXPECT_EQ(out, "[0,1,255]");
    out.clear();
    json::write_string_map(out, std::map<std::string, std::string>{});
    EXPECT_EQ(out, "{}");
    out.clear();
    json::write_string_map(out, std::map<std::string, std::string>{{"a", "1"}, {"b\"", "\n"}});
    // Names are escaped just like values, and the members come in the sorted order of the
    // std::map.
    EXPECT_EQ(out, R"({"a":"1","b\"":"\n"})");
    out.clear();
    json::write_bytes_pair(out, std::vector<std::uint8_t>{1, 2}, std::vector<std::uint8_t>{3});
    EXPECT_EQ(out, "[[1,2],[3]]");
    out.clear();
    json::write_bytes_pair(out, std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{});
    EXPECT_EQ(out, "[[],[]]");
}

TEST(JsonWriter, StringMapFieldPutsACommaOnlyAfterAnotherMember) {
    const std::map<std::string, std::string> map{{"k", "v"}};
    std::string first;
    json::ObjectWriter a(first);
    json::write_string_map_field(a, "options", map);
    EXPECT_TRUE(a.has_members());
    // member writes the name, and the comma where one is needed, and returns the string to which
    // the value must then be appended.
    json::write_integer(a.member("n"), 1);
    a.end();
    EXPECT_EQ(first, R"({"options":{"k":"v"},"n":1})");

    std::string later;
    json::ObjectWriter b(later);
    json::write_json_string(b.member("s"), "x");
    // An empty map is still written as a member, with {} as its value, and here it needs the comma
    // because s comes before it.
    json::write_string_map_field(b, "options", std::map<std::string, std::string>{});
    b.end();
    EXPECT_EQ(later, R"({"s":"x","options":{}})");
}

TEST(JsonWriter, TaggedNameKeyedAndOptionalForms) {
    std::string out;
    // Without a content callback the c member is left out altogether.
    json::write_tagged(out, "Close");
    EXPECT_EQ(out, R"({"t":"Close"})");
    EXPECT_EQ(out.size(), 13u);

    out.clear();
    json::write_tagged(out, "NatType", [](std::string& o) { json::write_integer(o, 3); });
    EXPECT_EQ(out, R"({"t":"NatType","c":3})");

    out.clear();
    json::write_tagged(out, "Mouse", [](std::string& o) {
        // Content nests by appending to the string passed to the callback. A keyed name without
        // content is just the string "Left"; with content, as in the Raw case below, it becomes an
        // object with one member.
        json::write_tagged(o, "Down", [](std::string& p) { json::write_name_keyed(p, "Left"); });
    });
    EXPECT_EQ(out, R"({"t":"Mouse","c":{"t":"Down","c":"Left"}})");

    out.clear();
    json::write_name_keyed(out, "Raw", [](std::string& o) { json::write_integer(o, 12); });
    EXPECT_EQ(out, R"({"Raw":12})");

    out.clear();
    const std::optional<std::string> absent;
    // An absent optional is written as null, so the c member stays, unlike in the form without
    // content.
    json::write_tagged(out, "UserSid", [&](std::string& o) {
        json::write_optional(
            o, absent, [](std::string& p, const std::string& s) { json::write_json_string(p, s); });
    });
    EXPECT_EQ(out, R"({"t":"UserSid","c":null})");
}

TEST(JsonWriter, ArrayWriterSeparatesElements) {
    std::string out;
    json::ArrayWriter array(out);
    // Ending a writer that was given no elements still yields a complete empty array.
    array.end();
    EXPECT_EQ(out, "[]");
    out.clear();
    json::ArrayWriter pair(out);
    // Each call to element makes room for one value, with a comma before every one but the first,
    // so it has to be followed by exactly one write.
    json::write_bool(pair.element(), true);
    json::write_null(pair.element());
    json::write_f32(pair.element(), 2.0f);
    pair.end();
    EXPECT_EQ(out, "[true,null,2.0]");
}

}  // namespace
