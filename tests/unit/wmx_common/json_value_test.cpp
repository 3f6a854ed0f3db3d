// Tests of held values: what the tree keeps of the text, and the conversions by kind.
#include "wmx_common/json/value.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "wmx_common/json/held_source.hpp"
#include "wmx_common/json/source.hpp"

namespace json = wmx_common::json;
using json::Value;

namespace {

// Parses texts into held values and checks what the tree keeps and how its values convert to C++
// types. Each test gets its tree from this helper, which reports a refused text as a test failure
// and returns a default Value so the test can run on. The scalar and byte conversions then work on
// the Value directly, while lists, tuples, optionals and maps are read through a HeldSource built
// over it. Texts meant to be refused at parsing go to read_held_value directly, since the helper
// would count the refusal as a failure.
Value held(std::string_view text) {
    auto value = json::read_held_value(text);
    EXPECT_TRUE(value.ok()) << text;
    return value ? std::move(*value) : Value();
}

TEST(HeldValue, KeepsMemberOrderAndRepeatedNames) {
    Value v = held(R"({"b":1,"a":2,"b":3,"":null})");
    const auto& members = std::get<Value::Object>(v.data());
    // Stops the test on a wrong count, since the indexing below would otherwise run past the end.
    ASSERT_EQ(members.size(), 4u);
    EXPECT_EQ(members[0].name, "b");
    EXPECT_EQ(members[1].name, "a");
    EXPECT_EQ(members[2].name, "b");
    // The comparison covers the kind as well as the number: 3 has no sign, so it is held as a
    // std::uint64_t.
    EXPECT_EQ(members[2].value, Value(Value::Data(std::uint64_t{3})));
    EXPECT_EQ(members[3].name, "");
    EXPECT_TRUE(members[3].value.is_null());
}

TEST(HeldValue, DistinguishesTheEightKinds) {
    using K = Value::Kind;
    struct Case {
        const char* text;
        K kind;
    };
    // The kind follows the spelling, not the numeric value: 7 is an unsigned integer, 7.0 is
    // floating. An integer too large for 64 bits falls back to floating.
    const Case cases[] = {
        {"null", K::null},
        {"false", K::boolean},
        {"7", K::unsigned_int},
        {"-7", K::negative_int},
        {"7.0", K::floating},
        {"-0", K::floating},
        {"1e400", K::floating},
        {"\"x\"", K::text},
        {"[]", K::array},
        {"{}", K::object},
        {"18446744073709551616", K::floating},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(held(c.text).kind(), c.kind) << c.text;
    }
    // A number beyond the range of double is held as infinity instead of being refused.
    EXPECT_TRUE(std::isinf(std::get<double>(held("1e400").data())));
}

TEST(HeldValue, TextsObeyTheStringRulesInFull) {
    EXPECT_FALSE(json::read_held_value("[\"a\tb\"]").ok());
    EXPECT_FALSE(json::read_held_value(R"({"c":"\ud800"})").ok());
    EXPECT_EQ(std::get<std::string>(held(R"("\u0069d")").data()), "id");
}

TEST(HeldValue, IntegerConversionsByRange) {
    struct Case {
        const char* text;
        bool i32;
        bool u32;
        bool u64;
        bool i64;
    };
    // Each row gives the expected outcome for the four integer types. 2147483648 is 2^31, one too
    // many for a signed 32-bit integer but fine for the other three. The rows after the integers
    // show that floats, strings, null, booleans and arrays never convert, even when they contain a
    // 7.
    const Case cases[] = {
        {"0", true, true, true, true},
        {"-2147483648", true, false, false, true},
        {"2147483647", true, true, true, true},
        {"2147483648", false, true, true, true},
        {"4294967295", false, true, true, true},
        {"4294967296", false, false, true, true},
        {"-1", true, false, false, true},
        {"18446744073709551615", false, false, true, false},
        {"-9223372036854775808", false, false, false, true},
        {"7.0", false, false, false, false},
        {"\"7\"", false, false, false, false},
        {"null", false, false, false, false},
        {"true", false, false, false, false},
        {"[7]", false, false, false, false},
    };
    for (const auto& c : cases) {
        const Value v = held(c.text);
        EXPECT_EQ(json::to_integer<std::int32_t>(v).ok(), c.i32) << c.text;
        EXPECT_EQ(json::to_integer<std::uint32_t>(v).ok(), c.u32) << c.text;
        EXPECT_EQ(json::to_integer<std::uint64_t>(v).ok(), c.u64) << c.text;
        EXPECT_EQ(json::to_integer<std::int64_t>(v).ok(), c.i64) << c.text;
    }
    EXPECT_EQ(*json::to_integer<std::int32_t>(held("-2147483648")),
              std::numeric_limits<std::int32_t>::min());
}

// Only a number becomes a float, and an integer spelling will do. There is no conversion between
// kinds: 1 is not a boolean and null is not an empty string.
TEST(HeldValue, ScalarConversionsRefuseOtherKinds) {
    EXPECT_EQ(*json::to_f32(held("1")), 1.0f);
    EXPECT_EQ(*json::to_f32(held("2.5")), 2.5f);
    EXPECT_FALSE(json::to_f32(held("null")).ok());
    EXPECT_TRUE(*json::to_bool(held("true")));
    EXPECT_FALSE(json::to_bool(held("1")).ok());
    Value text = held("\"abc\"");
    EXPECT_EQ(*json::take_text(text), "abc");
    Value not_text = held("null");
    EXPECT_FALSE(json::take_text(not_text).ok());
}

TEST(HeldValue, ByteListsAndSharedBuffers) {
    EXPECT_EQ(*json::to_byte_list(held("[0,1,255]")), (std::vector<std::uint8_t>{0, 1, 255}));
    EXPECT_TRUE(json::to_byte_list(held("[]"))->empty());
    // The string is refused here although take_shared_bytes below accepts the same one; a byte
    // list has to be an array of integers from 0 to 255.
    for (const char* refused : {"[256]", "[-1]", "[1.0]", "\"ab\"", "[null]", "{}"}) {
        EXPECT_FALSE(json::to_byte_list(held(refused)).ok()) << refused;
    }
    Value text = held("\"ab\"");
    Value list = held("[97,98]");
    EXPECT_EQ(*json::take_shared_bytes(text), (std::vector<std::uint8_t>{0x61, 0x62}));
    EXPECT_EQ(*json::take_shared_bytes(list), (std::vector<std::uint8_t>{0x61, 0x62}));
    Value number = held("5");
    EXPECT_FALSE(json::take_shared_bytes(number).ok());
}

// A list of (text, u64) pairs, read through the held source like any payload reader would.
platform::Result<std::vector<std::pair<std::string, std::uint64_t>>> pair_list(Value v) {
    // The source reads from v, a parameter by value, so the tree stays alive until the whole list
    // has been read.
    json::HeldSource source(v);
    return json::read_list(
        source, [](json::HeldSource& s) -> platform::Result<std::pair<std::string, std::uint64_t>> {
            std::pair<std::string, std::uint64_t> entry;
            auto status = json::read_tuple(s, 2, [&](std::size_t i, json::HeldSource& e) {
                // The index picks the target, and the type of the target picks the conversion:
                // position 0 must be a string, position 1 an unsigned 64-bit integer.
                return i == 0 ? json::read_into(e, entry.first) : json::read_into(e, entry.second);
            });
            if (!status) {
                return status.take_error();
            }
            return entry;
        });
}

TEST(HeldValue, ListOfPairs) {
    auto two = pair_list(held(R"([["a.txt",10],["b",0]])"));
    ASSERT_TRUE(two.ok());
    EXPECT_EQ(*two, (std::vector<std::pair<std::string, std::uint64_t>>{{"a.txt", 10}, {"b", 0}}));
    EXPECT_TRUE(pair_list(held("[]"))->empty());
    // The tuple length is exact, so one or three elements fail. So do swapped positions, a
    // negative size, and objects in place of the inner or outer array.
    for (const char* refused :
         {R"([["a.txt"]])", R"([["a.txt",10,0]])", R"([{"name":"a.txt","size":10}])",
          R"([["a.txt",-1]])", R"({"a.txt":10})", R"([[10,"a.txt"]])"}) {
        EXPECT_FALSE(pair_list(held(refused)).ok()) << refused;
    }
}

TEST(HeldValue, OptionalReadsNullAsAbsent) {
    Value null = held("null");
    json::HeldSource a(null);
    auto absent = json::read_optional(a, [](json::HeldSource& s) { return s.read_text(); });
    ASSERT_TRUE(absent.ok());
    EXPECT_FALSE(absent->has_value());

    Value text = held("\"x\"");
    json::HeldSource b(text);
    auto present = json::read_optional(b, [](json::HeldSource& s) { return s.read_text(); });
    // The first dereference opens the result, the second the optional inside it.
    EXPECT_EQ(**present, "x");

    Value number = held("1");
    json::HeldSource c(number);
    // Only null reads as absent. Another value of the wrong kind remains an error and does not
    // turn into an empty optional.
    EXPECT_FALSE(json::read_optional(c, [](json::HeldSource& s) { return s.read_text(); }).ok());
}

TEST(HeldValue, StringMapKeepsTheLastOfARepeatedName) {
    // The held tree keeps both members named a; it is reading them into the map that lets the
    // later one win.
    Value v = held(R"({"a":"1","b":"2","a":"3"})");
    json::HeldSource source(v);
    std::map<std::string, std::string> map;
    ASSERT_TRUE(json::read_string_map(source, map).ok());
    EXPECT_EQ(map, (std::map<std::string, std::string>{{"a", "3"}, {"b", "2"}}));

    // Map values must be strings, so the number 1 is refused and not turned into text.
    Value bad = held(R"({"a":1})");
    json::HeldSource bad_source(bad);
    EXPECT_FALSE(json::read_string_map(bad_source, map).ok());
}

}  // namespace
