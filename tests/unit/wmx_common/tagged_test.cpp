// Tests of the tagged and name-keyed readers over the test family of json_test_family.hpp:
// tag and content in either order, the array form, held content and where it differs from the
// direct path, and whole messages written and read back.
#include "wmx_common/json/tagged.hpp"

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/json_test_family.hpp"

namespace json = wmx_common::json;
using namespace json_test;
using namespace std::literals;

namespace {

// The closing run is as long as the opening one, so nested(2) is "[[]]" and the innermost array is
// empty. The depth is therefore exactly `levels`, which the limit tests count on. `levels` must
// not be negative: the cast would turn it into a huge length.
std::string nested(int levels) {
    return std::string(static_cast<std::size_t>(levels), '[') +
           std::string(static_cast<std::size_t>(levels), ']');
}

// Leaving the content out and giving it as null mean the same for a variant without payload, in
// the object form. The array form has no such choice and must carry the null.
TEST(Tagged, AcceptedFormsOfAVariantWithoutPayload) {
    const char* accepted[] = {
        R"({"t":"Close"})",        R"({"t":"Close","c":null})", R"({"c":null,"t":"Close"})",
        R"({"t":{"Close":null}})", R"(["Close",null])",         " \r\n\t{ \"t\" : \"Close\" }\n ",
        R"({"t":"\u0043lose"})",
    };
    for (const char* text : accepted) {
        auto msg = read_msg(text);
        // ASSERT leaves the test before `*msg` is used on a failed result. The streamed text, with
        // its call to error(), is evaluated only when the check fails.
        ASSERT_TRUE(msg.ok()) << text << ": " << msg.error().text;
        EXPECT_EQ(*msg, Msg{Close{}}) << text;
    }
    // Members other than "t" and "c" are skipped whether they stand before or after the tag, and
    // whatever they nest.
    auto test = read_msg(R"({"p":1,"t":"Test","q":[1,{"r":null}]})");
    ASSERT_TRUE(test.ok());
    EXPECT_EQ(*test, Msg{TestUnit{}});
}

TEST(Tagged, RefusedMessages) {
    // The groups are: arrays without exactly two elements, content other than null for a unit
    // variant, tags that differ in case or spacing or are no string, repeated "t" or "c" in either
    // order, a missing tag, and bytes before or after the message. Skipped members must still be
    // valid JSON, so a broken array or a raw tab under "x" fails the whole message. NatType is a
    // known name, but its payload is not optional.
    const std::string refused[] = {
        R"(["Close"])",
        R"(["Close",null,0])",
        R"(["Close",null,])",
        R"([])",
        R"({"t":"Close","c":{}})",
        R"({"t":"Close","c":0})",
        R"({"t":"Close","c":[]})",
        R"({"t":"close"})",
        R"({"t":"CLOSE"})",
        R"({"t":"Close "})",
        R"({"t":5})",
        R"({"t":null})",
        R"({"t":["Close"]})",
        R"([5,null])",
        R"([{"Close":null},null])",
        R"({"t":"Test","t":"Test"})",
        R"({"t":"Test","c":null,"c":null})",
        R"({"c":null,"c":null,"t":"Test"})",
        R"({"c":null,"t":"Test","t":"Test"})",
        R"({"c":null})",
        R"({"c":5})",
        R"({})",
        R"({"T":"Close"})",
        R"("Close")",
        R"(null)",
        R"(7)",
        R"({"t":"Test"}x)",
        R"({"t":"Test"}{"t":"Test"})",
        R"({"t":"Test"},)",
        "",
        "   ",
        "{\"t\":\"Test\"}\xff",
        "\xef\xbb\xbf{\"t\":\"Test\"}",
        R"({"t":{"Close":1}})",
        R"({"t":{"Close":{}}})",
        R"({"t":{"Close":null,"Test":null}})",
        R"({"t":{}})",
        R"({"t":"Unknown"})",
        R"({"t":"NatType"})",
        R"({"t":"Test","x":[1,}]})",
        R"({"t":"Test","x":"a	b"})",
    };
    for (const auto& text : refused) {
        EXPECT_FALSE(read_msg(text).ok()) << text;
    }
}

// The writers' opening, {"t":" right at the start of an object, and a plain unsigned number
// right after its ":" are read without the general steps; whatever follows them, the outcome
// must be the one of the general reader, which the same text with a space after each "{" and
// ":" takes. Refusals included, word for word.
TEST(Tagged, TheWritersOpeningReadsAsTheGeneralForm) {
    const std::string texts[] = {
        R"({"t":"Close"})",
        R"({"t":"Test","t":"Test"})",
        R"({"t":"Test","c":null,"c":null})",
        R"({"t":"Test","x":1,"t":"Close"})",
        R"({"t":"Unknown","c":1})",
        R"({"t":"Clos"})",
        R"({"t":"Closed"})",
        R"({"t":"Close )",
        R"({"t":"Close)",
        R"({"t":")",
        R"({"t":"")",
        R"({"t":"","c":1})",
        R"({"t":"Close"})",
        R"({"t":"Close"})",
        "{\"t\":\"Clo\tse\"}",
        R"({"t":"Close"}x)",
        R"({"t":"Close"   })",
        R"({"t":"Close",})",
        R"({"t":"Close""c":null})",
        R"({"t":"NatType"})",
        R"({"t":"NatType","c":-2147483648})",
        R"({"t":"NatType","c":2147483648})",
        R"({"t":"UserSid","c":"S-1"})",
        R"({"t":"Job","c":{"t":"Cancel","c":{"id":3}}})",
        R"({"t":"Job","c":{"t":"Cancel","c":{"id":3},"t":"Ping"}})",
        R"({"t":"Job","c":{"t":"Nope","c":{"id":3}}})",
        R"({"t":"Job","c":{"t":"Cancel"}})",
        R"({"t":"State","c":[3,{"t":"OffByPeer"},"mode"]})",
        R"({"t":"State","c":[3,{"t":"OffByPeer","t":"OffByPeer"},"mode"]})",
        R"({"t":"NatType","c":0})",
        R"({"t":"NatType","c":00})",
        R"({"t":"NatType","c":01})",
        R"({"t":"NatType","c":7})",
        R"({"t":"NatType","c":2147483647})",
        R"({"t":"NatType","c":123456789012345678})",
        R"({"t":"NatType","c":1234567890123456789})",
        R"({"t":"NatType","c":99999999999999999999})",
        R"({"t":"NatType","c":1.0})",
        R"({"t":"NatType","c":1e2})",
        R"({"t":"NatType","c":1E2})",
        R"({"t":"NatType","c":-0})",
        R"({"t":"NatType","c":5x})",
        R"({"t":"NatType","c":5)",
        R"({"t":"NatType","c":)",
        R"({"t":"Job","c":{"t":"Offset","c":{"offset_blk":4294967295}}})",
        R"({"t":"Job","c":{"t":"Offset","c":{"offset_blk":4294967296}}})",
        R"({"t":"Job","c":{"t":"NewWrite","c":{"id":2,"files":[["a",18446744073709551615]]}}})",
        R"({"t":"Job","c":{"t":"Block","c":{"id":1,"data":[0,255,256]}}})",
    };
    for (const std::string& text : texts) {
        std::string general;
        for (const char c : text) {
            general += c;
            if (c == '{' || c == ':') {
                general += ' ';
            }
        }
        const auto fast = read_msg(text);
        const auto slow = read_msg(general);
        ASSERT_EQ(fast.ok(), slow.ok()) << text;
        if (fast.ok()) {
            EXPECT_EQ(*fast, *slow) << text;
        } else {
            EXPECT_EQ(fast.error().text, slow.error().text) << text;
        }
    }
}

TEST(Tagged, OptionalPayloadLeftOutReadsAsAbsent) {
    // A missing "c" and a null "c" both give an empty optional; with content first, the string is
    // held until the tag tells which variant it belongs to.
    EXPECT_EQ(*read_msg(R"({"t":"UserSid"})"), Msg{UserSid{}});
    EXPECT_EQ(*read_msg(R"({"t":"UserSid","c":null})"), Msg{UserSid{}});
    EXPECT_EQ(*read_msg(R"({"c":"S-1","t":"UserSid"})"), Msg{UserSid{"S-1"}});
    EXPECT_EQ(*read_msg(R"({"t":"Options"})"), Msg{Options{}});
    // An empty object is a map that is present and has no entries, which must stay distinct from
    // the absent map of the line before.
    EXPECT_EQ(*read_msg(R"({"t":"Options","c":{}})"),
              (Msg{Options{std::map<std::string, std::string>{}}}));
    // The array form always needs its content element.
    EXPECT_FALSE(read_msg(R"(["UserSid"])").ok());
}

TEST(Tagged, PayloadKinds) {
    struct Case {
        const char* text;
        Msg value;
    };
    // A repeated key in a map is accepted and the last value wins, so "a" ends up as "2". Devices
    // takes a byte list either as a string or as an array of numbers. Login takes its members in
    // any order, skips the unknown "x" and reads the integer 1 as a float; the line break inside
    // its raw string is plain white space between members.
    const Case cases[] = {
        {R"({"t":"NatType","c":-2147483648})", NatType{-2147483648}},
        {R"(["NatType",3])", NatType{3}},
        {R"({"t":"Pair","c":["permanent-password","x"]})", Pair{"permanent-password", "x"}},
        {R"({"t":"Options","c":{"a":"1","a":"2"}})",
         Options{std::map<std::string, std::string>{{"a", "2"}}}},
        {R"({"t":"Devices","c":["ab",[1]]})", Devices{{{0x61, 0x62}, {1}}}},
        {R"({"t":"Raw","c":[0,255]})", Raw{{0, 255}}},
        {R"({"t":"Login","c":{"enabled":true,"size":18446744073709551615,"ratio":1,"x":{},
              "name":"n","id":-1}})",
         Login{-1, "n", 1.0f, 18446744073709551615u, true}},
    };
    for (const auto& c : cases) {
        auto msg = read_msg(c.text);
        ASSERT_TRUE(msg.ok()) << c.text << ": " << msg.error().text;
        EXPECT_EQ(*msg, c.value) << c.text;
    }
    // The numbers sit just past their ranges: 2147483648 is one above the largest 32-bit signed
    // value, and 256 and -1 lie on either side of a byte. A fraction part is refused for an
    // integer even when it is zero. Unlike the map above, Login refuses a repeated member; it also
    // refuses the array form, a missing member and a name in another case.
    const char* refused[] = {
        R"({"t":"NatType","c":2147483648})",
        R"({"t":"NatType","c":1.0})",
        R"({"t":"NatType","c":"1"})",
        R"({"t":"NatType","c":null})",
        R"({"t":"Pair","c":["a"]})",
        R"({"t":"Pair","c":["a","b","c"]})",
        R"({"t":"Pair","c":["a",null]})",
        R"({"t":"Pair","c":{"0":"a","1":"b"}})",
        R"({"t":"Raw","c":"ab"})",
        R"({"t":"Raw","c":[256]})",
        R"({"t":"Raw","c":[-1]})",
        R"({"t":"Options","c":{"a":1}})",
        R"({"t":"Login","c":[1,"n",1,2,true]})",
        R"({"t":"Login","c":{"id":1,"name":"n","ratio":1,"size":2}})",
        R"({"t":"Login","c":{"id":1,"id":1,"name":"n","ratio":1,"size":2,"enabled":true}})",
        R"({"t":"Login","c":{"id":1,"name":"n","ratio":null,"size":2,"enabled":true}})",
        R"({"t":"Login","c":{"ID":1,"name":"n","ratio":1,"size":2,"enabled":true}})",
    };
    for (const char* text : refused) {
        EXPECT_FALSE(read_msg(text).ok()) << text;
    }
}

// The same payload read with "t" first (direct) and with "c" first (held) must give the same
// answer wherever the two paths do not differ by design.
void expect_same_on_both_paths(const std::string& variant, const std::string& payload,
                               bool accepted) {
    // Both texts are pasted together without escaping, so `variant` must be a plain name and
    // `payload` complete JSON. With "Close" and "null" they are {"t":"Close","c":null} and
    // {"c":null,"t":"Close"}.
    const std::string direct = R"({"t":")" + variant + R"(","c":)" + payload + "}";
    const std::string held = R"({"c":)" + payload + R"(,"t":")" + variant + R"("})";
    auto a = read_msg(direct);
    auto b = read_msg(held);
    // Each path is checked against `accepted` and not just against the other, so two paths that
    // are wrong in the same way still fail.
    EXPECT_EQ(a.ok(), accepted) << direct;
    EXPECT_EQ(b.ok(), accepted) << held;
    // A refused text has no value to compare, and the checks above do not stop the function, so
    // the dereference needs this guard.
    if (a.ok() && b.ok()) {
        EXPECT_EQ(*a, *b) << payload;
    }
}

TEST(Tagged, HeldContentAcceptsWhatTheDirectPathAccepts) {
    const std::pair<const char*, bool> cancel[] = {
        {R"({"id":7,"x":[1,{"y":null}]})", true},
        {R"({"\u0069d":7})", true},
        {R"({"id":-2147483648})", true},
        {R"([7])", false},
        {R"({})", false},
        {R"({"id":7,"id":8})", false},
        {R"({"ID":7})", false},
        {R"({"id":"7"})", false},
        {R"({"id":7.0})", false},
        {R"({"id":null})", false},
        {R"({"id":2147483648})", false},
    };
    for (const auto& [payload, ok] : cancel) {
        // The payload is wrapped twice: first as the content of Cancel, then as the content of
        // Job. On the held path the whole Cancel object is held, although inside it the tag comes
        // first.
        expect_same_on_both_paths("Job", std::string(R"({"t":"Cancel","c":)") + payload + "}", ok);
    }
    // These texts are complete contents for Job. 4294967295 is the largest 32-bit unsigned value,
    // so one more fails. A file entry is an array of exactly a name and a size; the object
    // spelling is refused. Count may lack its content because its payload is optional, whereas
    // Cancel may not, and an object without a tag names no variant.
    const std::pair<const char*, bool> others[] = {
        {R"({"t":"Offset","c":{"offset_blk":4294967295}})", true},
        {R"({"t":"Offset","c":{"offset_blk":-1}})", false},
        {R"({"t":"Offset","c":{"offset_blk":4294967296}})", false},
        {R"({"t":"Confirm","c":[0,1,255]})", true},
        {R"({"t":"Confirm","c":[256]})", false},
        {R"({"t":"Confirm","c":[-1]})", false},
        {R"({"t":"Confirm","c":[1.0]})", false},
        {R"({"t":"Confirm","c":"ab"})", false},
        {R"({"t":"NewWrite","c":{"id":1,"files":[["a.txt",10],["b",0]]}})", true},
        {R"({"t":"NewWrite","c":{"id":1,"files":[]}})", true},
        {R"({"t":"NewWrite","c":{"id":1,"files":[["a.txt"]]}})", false},
        {R"({"t":"NewWrite","c":{"id":1,"files":[["a.txt",10,0]]}})", false},
        {R"({"t":"NewWrite","c":{"id":1,"files":[{"name":"a.txt","size":10}]}})", false},
        {R"({"t":"NewWrite","c":{"id":1,"files":[["a.txt",-1]]}})", false},
        {R"({"t":"NewWrite","c":{"id":1,"files":{"a.txt":10}}})", false},
        {R"({"t":"Count"})", true},
        {R"({"t":"Count","c":3})", true},
        {R"({"t":"Count","c":-1})", false},
        {R"({"t":"Ping","c":{}})", false},
        {R"({"t":"Cancel"})", false},
        {R"({"c":{"id":7}})", false},
    };
    for (const auto& [payload, ok] : others) {
        expect_same_on_both_paths("Job", payload, ok);
    }
    expect_same_on_both_paths("Login",
                              R"({"id":1,"name":"n","ratio":2.5,"size":2,"enabled":false})", true);
    // Cursor reads both an array of exactly three elements and an object with its members in any
    // order. The "t" inside that object is no tag at this level and does not disturb the read.
    expect_same_on_both_paths("Cursor", R"([1,2.5,"a"])", true);
    expect_same_on_both_paths("Cursor", R"({"t":"Exit","text":"a","y":2.5,"x":1})", true);
    expect_same_on_both_paths("Cursor", R"([1,2.5])", false);
    expect_same_on_both_paths("Cursor", R"([1,2.5,"a",0])", false);
    expect_same_on_both_paths("Cursor", R"({"x":null,"y":1,"text":""})", false);
    expect_same_on_both_paths("Devices", R"(["ab",[1]])", true);
    expect_same_on_both_paths("Close", "null", true);
    // Content for a unit variant must be null. Values that merely look empty, such as {} or "",
    // are refused on both paths.
    for (const char* unit_content : {"{}", "[]", "0", "false", "\"\""}) {
        expect_same_on_both_paths("Close", unit_content, false);
    }
}

TEST(Tagged, ContentFirstAtEitherLevelReadsTheSameValue) {
    const Msg expected{JobMsg{Cancel{7}}};
    // The first four texts cover the four combinations of tag-first and content-first at the outer
    // and the inner level. The fifth uses the array form outside, and the last puts skipped
    // members around the tag and content of both objects.
    for (const char* text : {
             R"({"c":{"t":"Cancel","c":{"id":7}},"t":"Job"})",
             R"({"c":{"c":{"id":7},"t":"Cancel"},"t":"Job"})",
             R"({"t":"Job","c":{"c":{"id":7},"t":"Cancel"}})",
             R"({"t":"Job","c":{"t":"Cancel","c":{"id":7}}})",
             R"(["Job",{"c":{"id":7},"t":"Cancel"}])",
             R"({"x":1,"c":{"z":[],"c":{"id":7},"y":2,"t":"Cancel"},"w":{},"t":"Job","v":0})",
         }) {
        auto msg = read_msg(text);
        ASSERT_TRUE(msg.ok()) << text << ": " << msg.error().text;
        EXPECT_EQ(*msg, expected) << text;
    }
}

// Inside held content the array-form tag may be the variant's position.
TEST(Tagged, HeldArrayFormTagMayBeAPosition) {
    // Positions count from 0: Cancel is 0 and Count is 6. Count with null content reads as its
    // absent optional.
    EXPECT_EQ(*read_msg(R"({"c":[0,{"id":7}],"t":"Job"})"), Msg{JobMsg{Cancel{7}}});
    EXPECT_EQ(*read_msg(R"({"c":[6,null],"t":"Job"})"), Msg{JobMsg{Count{}}});
    // The same array is refused once the outer tag comes first, because the direct path takes
    // names alone.
    EXPECT_FALSE(read_msg(R"({"t":"Job","c":[0,{"id":7}]})").ok());
    // Position 7 is one past the last variant, and a position must be a non-negative integer, so
    // -1 and 0.0 fail too. A number under "t" of an object is refused: positions belong to the
    // array form. The remaining texts show that holding the content loosens nothing else, neither
    // the array length, nor the exact name, nor the need for content.
    for (const char* refused : {
             R"({"c":[7,{"id":7}],"t":"Job"})",
             R"({"c":[-1,{"id":7}],"t":"Job"})",
             R"({"c":[0.0,{"id":7}],"t":"Job"})",
             R"({"c":[null,{"id":7}],"t":"Job"})",
             R"({"c":{"t":0,"c":{"id":7}},"t":"Job"})",
             R"({"c":{"t":"cancel","c":{"id":7}},"t":"Job"})",
             R"({"c":"Cancel","t":"Job"})",
             R"({"c":["Cancel"],"t":"Job"})",
             R"({"c":["Cancel",{"id":7},null],"t":"Job"})",
             R"({"c":{"t":"Cancel"},"t":"Job"})",
             R"({"c":{"c":{"id":7}},"t":"Job"})",
             R"({"c":{"t":{"Cancel":1},"c":{"id":7}},"t":"Job"})",
             R"({"c":{"t":{"Cancel":null,"Block":null},"c":{"id":7}},"t":"Job"})",
         }) {
        EXPECT_FALSE(read_msg(refused).ok()) << refused;
    }
}

// A one-member object naming a variant without payload may hold {} in held content only.
TEST(Tagged, HeldUnitObjectMayHoldAnEmptyObject) {
    // Ping has no payload, so no "c" is needed beside the tag. Null is accepted inside the tag
    // object on both paths; the empty object depends on the content having been held.
    EXPECT_EQ(*read_msg(R"({"c":{"t":{"Ping":{}}},"t":"Job"})"), Msg{JobMsg{Ping{}}});
    EXPECT_EQ(*read_msg(R"({"c":{"t":{"Ping":null}},"t":"Job"})"), Msg{JobMsg{Ping{}}});
    EXPECT_EQ(*read_msg(R"({"t":"Job","c":{"t":{"Ping":null}}})"), Msg{JobMsg{Ping{}}});
    EXPECT_FALSE(read_msg(R"({"t":"Job","c":{"t":{"Ping":{}}}})").ok());
    // The object has to be empty: one member inside it is enough to refuse the tag, even in held
    // content.
    EXPECT_FALSE(read_msg(R"({"c":{"t":{"Ping":{"a":1}}},"t":"Job"})").ok());
    // The tag of the message itself is always read from the text.
    EXPECT_FALSE(read_msg(R"({"c":null,"t":{"Close":{}}})").ok());
}

// A shared byte buffer given as a string keeps raw control bytes on the direct path only.
TEST(Tagged, SharedByteBufferTextDiffersBetweenThePaths) {
    // In this ordinary literal \t is a real tab byte, which standard JSON forbids unescaped inside
    // a string. That makes the text one on which the two paths give different answers.
    const std::string block = "{\"t\":\"Block\",\"c\":{\"id\":1,\"data\":\"a\tb\"}}";
    auto direct = read_msg("{\"t\":\"Job\",\"c\":" + block + "}");
    ASSERT_TRUE(direct.ok());
    EXPECT_EQ(*direct, (Msg{JobMsg{Block{1, {'a', 0x09, 'b'}}}}));
    EXPECT_FALSE(read_msg("{\"c\":" + block + ",\"t\":\"Job\"}").ok());
    // Here Job's tag comes first and the Block payload alone is held. That is already enough to
    // lose the raw tab, so what counts is whether the data string itself passes through held
    // content.
    const std::string nested_held =
        "{\"t\":\"Job\",\"c\":{\"c\":{\"id\":1,\"data\":\"a\tb\"},\"t\":\"Block\"}}";
    EXPECT_FALSE(read_msg(nested_held).ok());
    EXPECT_FALSE(read_msg(R"({"c":{"t":"Block","c":{"id":1,"data":"\ud800"}},"t":"Job"})").ok());
    // A lone surrogate is no valid character, but the direct path writes its bits in the
    // three-byte UTF-8 pattern: D800 splits into 1101, 100000 and 000000, which gives ED A0 80.
    // The held path refuses the same escape.
    EXPECT_EQ(*read_msg(R"({"t":"Job","c":{"t":"Block","c":{"id":1,"data":"\ud800"}}})"),
              (Msg{JobMsg{Block{1, {0xED, 0xA0, 0x80}}}}));
    expect_same_on_both_paths("Job", R"({"t":"Block","c":{"id":1,"data":"ab"}})", true);
    // Given as numbers, the bytes survive being held, since no string rules apply to them.
    EXPECT_EQ(*read_msg(R"({"c":{"t":"Block","c":{"id":1,"data":[97,98]}},"t":"Job"})"),
              (Msg{JobMsg{Block{1, {0x61, 0x62}}}}));
}

TEST(Tagged, NestedStateFamilyInATuple) {
    // The state is the middle element of a three-element tuple, so it is neither the message's
    // content itself nor a named member. Whether it counts as held follows from the order of the
    // outer "t" and "c".
    const Msg expected{StateMsg{3, State::off_by_peer, "x"}};
    for (const char* text : {
             R"({"c":[3,[1,null],"x"],"t":"State"})",
             R"({"c":[3,["OffByPeer",null],"x"],"t":"State"})",
             R"({"c":[3,{"t":"OffByPeer"},"x"],"t":"State"})",
             R"({"c":[3,{"t":{"OffByPeer":{}}},"x"],"t":"State"})",
             R"({"t":"State","c":[3,{"t":"OffByPeer"},"x"]})",
             R"({"t":"State","c":[3,["OffByPeer",null],"x"]})",
             R"({"t":"State","c":[3,{"c":null,"t":"OffByPeer"},"x"]})",
         }) {
        auto msg = read_msg(text);
        ASSERT_TRUE(msg.ok()) << text << ": " << msg.error().text;
        EXPECT_EQ(*msg, expected) << text;
    }
    // Position 3 names no state even in held content. With the outer tag first, position 1 and the
    // empty object under OffByPeer fail although both pass above when held. A bare name is not a
    // tagged value, and the tuple may not be short.
    for (const char* text : {
             R"({"c":[3,["OffByPeer"],"x"],"t":"State"})",
             R"({"c":[3,[3,null],"x"],"t":"State"})",
             R"({"t":"State","c":[3,[1,null],"x"]})",
             R"({"t":"State","c":[3,"OffByPeer","x"]})",
             R"({"t":"State","c":[3,{"t":"OffByPeer","c":false},"x"]})",
             R"({"t":"State","c":[3,{"t":"OffByPeer"}]})",
             R"({"t":"State","c":[3,{"t":{"OffByPeer":{}}},"x"]})",
         }) {
        EXPECT_FALSE(read_msg(text).ok()) << text;
    }
}

TEST(Tagged, NameKeyedForm) {
    // `direct` and `held` say whether the payload is accepted with the tag first and with the
    // content first. They differ in one row, the empty object under "Alt". `key` is compared only
    // after a successful read, so refused rows leave it empty.
    struct Case {
        const char* payload;
        bool direct;
        bool held;
        Key key;
    };
    // A name without payload may stand as a bare string or as the one member of an object; a name
    // with payload needs the object. The payload of "Raw" is a 16-bit unsigned number: 65535
    // passes, 65536 does not.
    const Case cases[] = {
        {R"("Alt")", true, true, {0, 0}},
        {R"({"Alt":null})", true, true, {0, 0}},
        {R"({"Alt":{}})", false, true, {0, 0}},
        {R"({"Raw":12})", true, true, {2, 12}},
        {R"({"Raw":65535})", true, true, {2, 65535}},
        {R"({"Alt":0})", false, false, {}},
        {R"("Raw")", false, false, {}},
        {R"({"Raw":65536})", false, false, {}},
        {R"({"Raw":1.5})", false, false, {}},
        {R"({"Raw":null})", false, false, {}},
        {R"({"Alt":null,"Shift":null})", false, false, {}},
        {R"({})", false, false, {}},
        {R"([])", false, false, {}},
        {R"(5)", false, false, {}},
        {R"("alt")", false, false, {}},
        {R"(" Alt")", false, false, {}},
    };
    for (const auto& c : cases) {
        auto direct = read_msg(std::string(R"({"t":"Key","c":)") + c.payload + "}");
        auto held = read_msg(std::string(R"({"c":)") + c.payload + R"(,"t":"Key"})");
        EXPECT_EQ(direct.ok(), c.direct) << c.payload;
        EXPECT_EQ(held.ok(), c.held) << c.payload;
        if (direct.ok()) {
            EXPECT_EQ(*direct, Msg{KeyMsg{c.key}}) << c.payload;
        }
        if (held.ok()) {
            EXPECT_EQ(*held, Msg{KeyMsg{c.key}}) << c.payload;
        }
    }
}

TEST(Tagged, DepthLimitCountsEveryLevelOfTheMessage) {
    // The message object is level 1, so its content may open 126 more.
    for (const auto& [levels, ok] : {std::pair{126, true}, std::pair{127, false}}) {
        // With the message as level 1, 126 arrays reach level 127, which passes; 127 arrays reach
        // 128, which fails. The value under "x" counts although it is skipped.
        const std::string skipped = R"({"t":"Test","x":)" + nested(levels) + "}";
        EXPECT_EQ(read_msg(skipped).ok(), ok) << "skipped " << levels;
        const std::string held = R"({"x":)" + nested(levels) + R"(,"c":null,"t":"Test"})";
        EXPECT_EQ(read_msg(held).ok(), ok) << "held " << levels;
        const std::string content = R"({"c":)" + nested(levels) + R"(,"t":"Raw"})";
        EXPECT_FALSE(read_msg(content).ok());  // held fine or not, never a byte list
    }
    // Held content counts from the level at which it is held: message, Job object and Cancel
    // payload are three levels, so 124 more fit on either path.
    for (const auto& [levels, ok] : {std::pair{124, true}, std::pair{125, false}}) {
        // "x" opens its first array at level 4, so 3 + 124 = 127 still fits and 125 does not. The
        // three texts hold nothing, the Cancel payload, and the whole Job content, and must agree
        // on the limit.
        const std::string payload = R"({"id":7,"x":)" + nested(levels) + "}";
        const std::string direct = R"({"t":"Job","c":{"t":"Cancel","c":)" + payload + "}}";
        const std::string held = R"({"t":"Job","c":{"c":)" + payload + R"(,"t":"Cancel"}})";
        const std::string all_held = R"({"c":{"t":"Cancel","c":)" + payload + R"(},"t":"Job"})";
        EXPECT_EQ(read_msg(direct).ok(), ok) << levels;
        EXPECT_EQ(read_msg(held).ok(), ok) << levels;
        EXPECT_EQ(read_msg(all_held).ok(), ok) << levels;
    }
    // These texts are unfinished and fail in any case. What matters is that the read returns at
    // all: a parser that recursed once per bracket without a limit could run out of stack on
    // 200000 of them.
    EXPECT_FALSE(read_msg(std::string(200000, '[')).ok());
    EXPECT_FALSE(read_msg(R"({"t":"Test","x":)" + std::string(200000, '{')).ok());
}

TEST(Tagged, WrittenMessagesReadBack) {
    // The samples keep absent and present-but-empty values apart, as with the two Options, and
    // include range ends, an empty byte list, an empty map key, and text with quotes, a newline, a
    // two-byte character and 0x7F. 0.1f has no exact decimal form that short, so the written
    // digits must lead back to the same float.
    const Msg samples[] = {
        Close{},
        TestUnit{},
        UserSid{},
        UserSid{"S-1-5 \"quoted\"\n"},
        NatType{-2147483648},
        Pair{"permanent-password", "p\xc3\xa9/\x7f"},
        JobMsg{Cancel{7}},
        JobMsg{Block{-1, {0, 9, 255}}},
        JobMsg{Confirm{{}}},
        JobMsg{NewWrite{2, {{"a.txt", 10}, {"b", 18446744073709551615u}}}},
        JobMsg{Offset{4294967295u}},
        JobMsg{Ping{}},
        JobMsg{Count{}},
        JobMsg{Count{5}},
        Login{1, "n", 0.1f, 3, true},
        Options{},
        Options{std::map<std::string, std::string>{{"a", "1"}, {"", ""}}},
        StateMsg{-3, State::off_unknown, "mode"},
        KeyMsg{{1, 0}},
        KeyMsg{{2, 65535}},
        CursorMsg{{10.5f, -0.0f, "pen"}},
        Devices{{{}, {1, 2}}},
        Raw{{0, 255}},
    };
    for (const Msg& sample : samples) {
        const std::string text = write_msg(sample);
        auto back = read_msg(text);
        ASSERT_TRUE(back.ok()) << text << ": " << back.error().text;
        EXPECT_EQ(*back, sample) << text;
    }
    // A round trip accepts whatever form the reader understands, so these lines pin the exact
    // text. A unit variant is written without "c", an absent optional with "c":null, and a state
    // inside a tuple as a tagged object. The tag comes first, so these texts read back on the
    // direct path.
    EXPECT_EQ(write_msg(Msg{Close{}}), R"({"t":"Close"})");
    EXPECT_EQ(write_msg(Msg{UserSid{}}), R"({"t":"UserSid","c":null})");
    EXPECT_EQ(write_msg(Msg{JobMsg{Cancel{3}}}), R"({"t":"Job","c":{"t":"Cancel","c":{"id":3}}})");
    EXPECT_EQ(write_msg(Msg{StateMsg{3, State::off_by_peer, "mode"}}),
              R"({"t":"State","c":[3,{"t":"OffByPeer"},"mode"]})");
}

}  // namespace

namespace {

// The index must find what the scan finds, for every name and for names that are none of them.
void expect_index_matches_scan(std::span<const json::Variant> variants,
                               std::span<const std::string_view> probes) {
    const json::VariantIndex index(variants);
    for (std::size_t i = 0; i < variants.size(); ++i) {
        const auto found = index.match(variants[i].name);
        const auto scanned = json::match_variant(variants, variants[i].name);
        ASSERT_TRUE(found.ok()) << variants[i].name;
        EXPECT_EQ(*found, *scanned) << variants[i].name;
    }
    for (const auto probe : probes) {
        const auto found = index.match(probe);
        const auto scanned = json::match_variant(variants, probe);
        ASSERT_EQ(found.ok(), scanned.ok()) << probe;
        if (found.ok()) {
            EXPECT_EQ(*found, *scanned) << probe;
        } else {
            EXPECT_EQ(found.error().text, scanned.error().text) << probe;
        }
    }
}

// Names are compared a word at a time: a difference in any byte of a name of any length, the
// bytes the words overlap included, must tell the names apart.
TEST(VariantIndex, NamesDifferingInAnyOneByteAreDifferent) {
    for (std::size_t length = 0; length <= 40; ++length) {
        std::string name;
        for (std::size_t i = 0; i < length; ++i) {
            name += static_cast<char>('A' + i % 26);
        }
        const std::string copy = name;  // other storage, same bytes
        EXPECT_TRUE(json::same_name(name, copy)) << name;
        EXPECT_FALSE(json::same_name(name, copy + "x")) << name;
        EXPECT_FALSE(json::same_name(name + "x", copy)) << name;
        for (std::size_t at = 0; at < length; ++at) {
            std::string other = copy;
            other[at] = static_cast<char>(other[at] ^ 0x20);
            EXPECT_FALSE(json::same_name(name, other)) << name << " at " << at;
            EXPECT_FALSE(json::same_name(other, name)) << name << " at " << at;
        }
    }
}

TEST(VariantIndex, FindsWhatTheScanFinds) {
    // Same length with the same first, middle and last byte: one slot, found by probing on.
    static constexpr json::Variant colliding[] = {
        {"AaXaB"}, {"AbXbB"}, {"AcXcB"}, {""}, {"A"}, {"AaXaB"} /* a duplicate: the first wins */,
        {"Close"}, {"Test"}};
    const std::string_view probes[] = {"AdXdB", "AaXa", "AaXaBB", "aaXaB",     "",
                                       "B",     "Clos", "close",  "Close\0"sv, "Tes"};
    expect_index_matches_scan(colliding, probes);
    const json::VariantIndex index(colliding);
    EXPECT_EQ(*index.match("AaXaB"), 0u);
    EXPECT_EQ(*index.match(""), 3u);
}

TEST(VariantIndex, TableTooLargeForTheIndexIsScanned) {
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) {
        names.push_back(std::string(1, 'V').append(std::to_string(i)));
    }
    std::vector<json::Variant> variants;
    for (const auto& name : names) {
        variants.push_back({name});
    }
    const std::string_view probes[] = {"V300", "V", "v1", "V0 "};
    expect_index_matches_scan(variants, probes);
}

TEST(VariantIndex, ReadersFindEveryVariantOfTheTestFamily) {
    // Through the object form, which goes by the family's index.
    for (const auto& variant : MsgFamily::variants) {
        const std::string text = R"({"t":")" + std::string(variant.name) + R"("})";
        const auto msg = read_msg(text);
        if (msg.ok()) {
            EXPECT_EQ(msg->index(), static_cast<std::size_t>(&variant - MsgFamily::variants))
                << text;
        } else {
            // A variant whose payload must be there: the tag itself was found.
            EXPECT_EQ(msg.error().text, "missing field `c`") << text;
        }
    }
}

}  // namespace
