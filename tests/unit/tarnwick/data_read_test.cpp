// What the `Data` reader accepts and refuses: payloads of the wrong kind or range given with
// "t" first and with "c" first, the "c" that may or may not be left out, repeated members,
// unknown variants, the nesting limit, and text after the message.
#include <gtest/gtest.h>

#include "data_test_support.hpp"

namespace {

namespace data = tarnwick::ipc::data;
using namespace data_test;
using tarnwick::ipc::read_data_json;

// The variant and payload are raw JSON text pasted into the message unchanged, so a string payload
// carries its own quotes. The struct only points at the characters: a std::string whose c_str() is
// stored here must stay alive and unchanged until the case has been checked.
struct PayloadCase {
    const char* variant;
    const char* payload;
    // One flag serves both member orders, so a payload whose result depends on the order cannot be
    // listed as a case and needs a test of its own.
    bool accepted;
};

// Each payload is read with "t" first and with "c" first; both must agree.
void check_both_orders(const PayloadCase& c) {
    // With "t" first the variant is already known when the payload is reached, so it can be read
    // straight from the text. With "c" first the payload has to be held until the name arrives.
    // That makes two reading paths for one value.
    const std::string direct = tag_first(c.variant, c.payload);
    const std::string held = content_first(c.variant, c.payload);
    auto a = read_data_json(direct);
    auto b = read_data_json(held);
    // EXPECT rather than ASSERT, so a failure in one order still lets the other be reported, and
    // describe() shows the value read or the reason for refusal.
    EXPECT_EQ(a.ok(), c.accepted) << direct << " " << describe(a);
    EXPECT_EQ(b.ok(), c.accepted) << held << " " << describe(b);
    // A refused result holds no value to dereference, so values are compared only when both reads
    // succeeded. For a case expected to pass, a refusal has already been reported above.
    if (a.ok() && b.ok()) {
        EXPECT_TRUE(*a == *b) << direct;
    }
}

TEST(DataRefusal, PlainPayloadsInBothOrders) {
    // Numeric rows sit just past a type's limit: 9223372036854775808 is one above the signed
    // 64-bit maximum, 4294967296 is 2^32 and 18446744073709551616 is 2^64. Repeated names are
    // accepted in the Options map but refused in the Socks and SyncConfig records, even when the
    // first "salt" has the wrong type. A string stands for bytes inside RemoveTrustedDevices, but
    // not in RawMessage or ConfirmedKey. Socks takes a short array such as ["p"], but not four
    // elements.
    const PayloadCase cases[] = {
        {"ClickTime", "-1", true},
        {"ClickTime", "1.0", false},
        {"ClickTime", "1e2", false},
        {"ClickTime", "\"1\"", false},
        {"ClickTime", "null", false},
        {"ClickTime", "9223372036854775808", false},
        {"ClickTime", "-9223372036854775809", false},
        {"UserSid", "-1", false},
        {"UserSid", "4294967296", false},
        {"UserSid", "true", false},
        {"NatType", "2147483648", false},
        {"NatType", "-2147483649", false},
        {"ControllingSessionCount", "-1", false},
        {"ControllingSessionCount", "null", false},
        {"VideoConnCount", "18446744073709551616", false},
        {"ClipboardFileEnabled", "0", false},
        {"ClipboardFileEnabled", "\"true\"", false},
        {"VoiceCallResponse", "null", false},
        {"ControlPermissionsRemoteModify", "1", false},
        {"Theme", "null", false},
        {"Theme", "5", false},
        {"Theme", "[\"dark\"]", false},
        {"SystemInfo", "5", false},
        {"OnlineStatus", "[3,true,1]", false},
        {"OnlineStatus", "[3]", false},
        {"OnlineStatus", "[true,3]", false},
        {"OnlineStatus", "{\"0\":3,\"1\":true}", false},
        {"Config", "[\"permanent-password\"]", false},
        {"Config", "[\"permanent-password\",null,null]", false},
        {"Config", "[null,null]", false},
        {"Config", "[\"a\",1]", false},
        {"Config", "\"permanent-password\"", false},
        {"Options", "{\"a\":1}", false},
        {"Options", "{\"a\":null}", false},
        {"Options", "[]", false},
        {"Options", "{\"a\":\"1\",\"a\":\"2\"}", true},
        {"ConfirmedKey", "[[1,2]]", false},
        {"ConfirmedKey", "[[1],[2],[3]]", false},
        {"ConfirmedKey", "[\"ab\",[1]]", false},
        {"RawMessage", "[0,255]", true},
        {"RawMessage", "[256]", false},
        {"RawMessage", "[-1]", false},
        {"RawMessage", "[1.0]", false},
        {"RawMessage", "\"ab\"", false},
        {"RawMessage", "null", false},
        {"RawMessage", "[00]", false},
        {"RawMessage", "[01]", false},
        {"RawMessage", "[2550]", false},
        {"RawMessage", "[1,]", false},
        {"RawMessage", "[,1]", false},
        {"RawMessage", "[1 , 2 ]", true},
        {"RawMessage", "[255,0,10,100,9]", true},
        {"RemoveTrustedDevices", "[\"ab\",[1]]", true},
        {"RemoveTrustedDevices", "[[256]]", false},
        {"RemoveTrustedDevices", "[5]", false},
        {"RemoveTrustedDevices", "\"ab\"", false},
        {"RemoveTrustedDevices", "null", false},
        {"FileTransferLog", "[\"a\"]", false},
        {"FileTransferLog", "[\"a\",\"b\",\"c\"]", false},
        {"FileTransferLog", "[\"a\",null]", false},
        {"InstallOption", "[\"a\"]", false},
        {"InstallOption", "[\"a\",\"b\"]", true},
        {"SocksWs", "[null,\"N\"]", true},
        {"SocksWs", "[null]", false},
        {"SocksWs", "[null,\"N\",1]", false},
        {"SocksWs", "[null,1]", false},
        {"SocksWs", "[\"proxy\",\"N\"]", false},
        {"SocksWs", "{\"proxy\":\"p\"}", false},
        {"Socks", "\"p\"", false},
        {"Socks", "[\"p\",\"u\",\"w\",\"x\"]", false},
        {"Socks", "{\"proxy\":\"a\",\"proxy\":\"b\"}", false},
        {"Socks", "[\"p\"]", true},
        {"SyncConfig", "[{},{}]", true},
        {"SyncConfig", "[{}]", false},
        {"SyncConfig", "[]", false},
        {"SyncConfig", "[{},{},{}]", false},
        {"SyncConfig", "{}", false},
        {"SyncConfig", "[{},5]", false},
        {"SyncConfig", "[{\"salt\":1,\"salt\":\"s\"},{}]", false},
        {"SyncConfig", "[{},{\"socks\":\"p\"}]", false},
        {"SwitchSidesUuid", "[\"1\",\"u\",null]", true},
        {"SwitchSidesUuid", "[\"1\",\"u\",true]", true},
        {"SwitchSidesUuid", "[\"1\",\"u\"]", false},
        {"SwitchSidesUuid", "[\"1\",\"u\",null,null]", false},
        {"SwitchSidesUuid", "{\"0\":\"1\",\"1\":\"u\",\"2\":null}", false},
        {"SwitchSidesUuid", "[\"1\",\"u\",1]", false},
        {"SwitchSidesUuid", "[1,\"u\",null]", false},
    };
    for (const PayloadCase& c : cases) {
        check_both_orders(c);
    }
}

// 300 elements cover each byte value at least once and then start over, giving a list of mixed
// one, two and three digit numbers well beyond the short ones in the table.
TEST(DataRefusal, LongByteListsReadTheSameOnBothPaths) {
    std::string list = "[";
    tarnwick::ipc::Bytes bytes;
    for (int i = 0; i < 300; ++i) {
        list += (i == 0 ? "" : ",") + std::to_string(i % 256);
        // The cast wraps the same way as the % 256 used for the text: i = 299 gives 43 in both, so
        // the expected bytes match the list.
        bytes.push_back(static_cast<std::uint8_t>(i));
    }
    list += "]";
    check_both_orders({"RawMessage", list.c_str(), true});
    // check_both_orders only compares the two readings with each other, so a mistake shared by
    // both would pass there. This read is compared with bytes built independently of the reader.
    auto read = read_data_json(tag_first("RawMessage", list));
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(std::get<data::RawMessage>(*read).value, bytes);
}

TEST(DataRefusal, StructVariantsInBothOrders) {
    // These are the sixteen Login members between "id" and "from_switch", with no comma at either
    // end. Each string built from it adds its own separators, which lets the tests move, repeat or
    // drop the two outer members.
    const std::string login_tail =
        R"("is_file_transfer":false,"is_view_camera":false,"is_terminal":false,"peer_id":"p",)"
        R"("name":"n","avatar":"","authorized":true,"port_forward":"","keyboard":true,)"
        R"("clipboard":true,"audio":true,"file":true,"file_transfer_enabled":true,)"
        R"("restart":false,"recording":false,"block_input":false)";
    const std::string login = "{\"id\":7," + login_tail + ",\"from_switch\":false}";
    // Members may come in any order and an unknown one is skipped: "version" is not a Login
    // member, and "id" moves from first place to last.
    const std::string shuffled =
        "{\"from_switch\":false,\"version\":2," + login_tail + ",\"id\":7}";
    // Every other member is present, so the refusal of this text comes from "from_switch" alone,
    // which has no default to fall back on.
    const std::string no_from_switch = "{\"id\":7," + login_tail + "}";
    // Both values are 7, which shows that the repetition itself is refused, not a conflict between
    // the values.
    const std::string id_twice = "{\"id\":7,\"id\":7," + login_tail + ",\"from_switch\":false}";
    // The id is pasted in as raw text, so the same helper can produce a number, a fraction or a
    // quoted string.
    const auto with_id = [&](const char* id) {
        return "{\"id\":" + std::string(id) + "," + login_tail + ",\"from_switch\":false}";
    };
    // These strings need names because the cases keep only c_str() pointers; a temporary would be
    // gone before the loop reads it. The id limits are those of a signed 32-bit integer:
    // 2147483647 passes and 2147483648 does not.
    const std::string login_id_max = with_id("2147483647");
    const std::string login_id_big = with_id("2147483648");
    const std::string login_id_float = with_id("1.5");
    const std::string login_id_text = with_id("\"7\"");
    const std::string login_id_min = with_id("-2147483648");
    const PayloadCase cases[] = {
        {"Login", login.c_str(), true},
        {"Login", shuffled.c_str(), true},
        {"Login", login_id_max.c_str(), true},
        {"Login", login_id_min.c_str(), true},
        {"Login", no_from_switch.c_str(), false},
        {"Login", id_twice.c_str(), false},
        {"Login", login_id_big.c_str(), false},
        {"Login", login_id_float.c_str(), false},
        {"Login", login_id_text.c_str(), false},
        {"Login", "[7]", false},
        {"Login", "{}", false},
        {"ChatMessage", "{\"text\":\"ok\",\"extra\":[1,2]}", true},
        {"ChatMessage", "{\"\\u0074ext\":\"ok\"}", true},
        {"ChatMessage", "[\"ok\"]", false},
        {"ChatMessage", "{}", false},
        {"ChatMessage", "{\"text\":null}", false},
        {"ChatMessage", "{\"text\":\"a\",\"text\":\"b\"}", false},
        {"ChatMessage", "{\"TEXT\":\"a\"}", false},
        {"ChatMessage", "\"ok\"", false},
        {"ChatMessage", "null", false},
        {"SwitchPermission", "{\"enabled\":false,\"name\":\"audio\"}", true},
        {"SwitchPermission", "{\"name\":\"audio\"}", false},
        {"SwitchPermission", "{\"name\":\"audio\",\"enabled\":0}", false},
        {"SwitchPermission", "[\"audio\",true]", false},
    };
    for (const PayloadCase& c : cases) {
        check_both_orders(c);
    }
    // The loop proves only that both orders agree. This checks that values land in the right
    // members when "id" comes last.
    auto read = read_data_json(tag_first("Login", shuffled));
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(std::get<data::Login>(*read).id, 7);
    EXPECT_EQ(std::get<data::Login>(*read).peer_id, "p");
}

TEST(DataRefusal, LeftOutContent) {
    // Without payload, or with an optional payload: "c" may be left out.
    EXPECT_TRUE(*read_data_json(R"({"t":"Close"})") == Data{data::Close{}});
    // Leaving "c" out of an optional payload gives the same empty value that the writer spells as
    // "c":null.
    EXPECT_TRUE(*read_data_json(R"({"t":"SystemInfo"})") == Data{data::SystemInfo{}});
    EXPECT_TRUE(*read_data_json(R"({"t":"Options"})") == Data{data::Options{}});
    EXPECT_TRUE(*read_data_json(R"({"t":"SyncConfig"})") == Data{data::SyncConfig{}});
    EXPECT_TRUE(*read_data_json(R"({"t":"SocksWs"})") == Data{data::SocksWs{}});
    // Unknown members are skipped both before and after "t", even when they hold an array or
    // object.
    EXPECT_TRUE(*read_data_json(R"({"x":[1,2],"t":"Test","y":{}})") == Data{data::Test{}});
    // Every other variant needs it, and the array form always needs its second element.
    const char* refused[] = {
        R"({"t":"Config"})",          R"({"t":"Theme"})",      R"({"t":"Login"})",
        R"({"t":"ChatMessage"})",     R"({"t":"RawMessage"})", R"({"t":"ControllingSessionCount"})",
        R"({"t":"SwitchSidesUuid"})", R"(["Close"])",          R"(["SystemInfo"])"};
    for (const char* text : refused) {
        EXPECT_FALSE(read_data_json(text).ok()) << text;
    }
}

TEST(DataRefusal, VariantsWithoutPayloadTakeOnlyNull) {
    const char* accepted[] = {R"({"t":"Close","c":null})", R"({"c":null,"t":"Close"})",
                              R"(["Close",null])", R"({"t":{"Close":null}})",
                              R"({"t":"\u0043lose"})"};
    for (const char* text : accepted) {
        auto read = read_data_json(text);
        ASSERT_TRUE(read.ok()) << text;
        EXPECT_TRUE(*read == Data{data::Close{}}) << text;
    }
    // Empty containers do not count as null: {} and [] are refused just like 0.
    const char* refused[] = {R"({"t":"Close","c":0})",  R"({"c":{},"t":"Close"})",
                             R"({"c":[],"t":"Close"})", R"({"c":0,"t":"Close"})",
                             R"({"t":{"Close":1}})",    R"({"t":{"Close":{}}})",
                             R"(["Close",{}])"};
    for (const char* text : refused) {
        EXPECT_FALSE(read_data_json(text).ok()) << text;
    }
}

TEST(DataRefusal, Documents) {
    // The message object adds one level to these: 1 + 126 = 127 is accepted and 1 + 127 = 128 is
    // refused. The limit applies even though "x" is an unknown member whose value is skipped.
    const std::string deep_payload = std::string(126, '[') + std::string(126, ']');
    const std::string too_deep_payload = std::string(127, '[') + std::string(127, ']');
    // The message object is the first level: 126 more levels in "c" reach the limit.
    const std::string at_limit = R"({"t":"Test","x":)" + deep_payload + "}";
    const std::string past_limit = R"({"t":"Test","x":)" + too_deep_payload + "}";
    const std::string past_limit_held =
        R"({"c":)" + too_deep_payload + R"(,"t":"RemoveTrustedDevices"})";
    EXPECT_TRUE(read_data_json(at_limit).ok());
    // Names must match exactly, including case and spaces, and ClipboardFile is not in the variant
    // table. A repeated "t" or "c" is refused even when both values are equal. The last three
    // texts hold a byte that is not valid UTF-8, a raw tab inside a string, and a surrogate escape
    // without its partner.
    const std::string refused[] = {
        past_limit,
        past_limit_held,
        R"({"t":"close"})",
        R"({"t":"CLOSE"})",
        R"({"t":"Close "})",
        R"({"t":"ClipboardFile"})",
        R"({"c":null,"t":"ClipboardFile"})",
        R"(["ClipboardFile",null])",
        R"({"t":"Test","t":"Test"})",
        R"({"c":null,"c":null,"t":"Test"})",
        R"({"t":"Theme","c":"a","c":"b"})",
        R"({"c":"a","t":"Theme","c":"b"})",
        R"({"c":"a","t":"Theme","t":"Theme"})",
        R"({"c":5})",
        R"({})",
        R"([])",
        R"(["Close",null,1])",
        R"(["Close",null,])",
        R"([5,null])",
        R"({"t":5})",
        R"({"t":null})",
        R"("Close")",
        R"(null)",
        "",
        "  ",
        R"({"t":"Close"} x)",
        R"({"t":"Close"}{"t":"Close"})",
        R"({"t":"Theme","c":"dark"},)",
        "{\"t\":\"Theme\",\"c\":\"a\xff\"}",
        "{\"t\":\"Theme\",\"c\":\"a\tb\"}",
        R"({"t":"Theme","c":"\ud800"})",
    };
    for (const std::string& text : refused) {
        EXPECT_FALSE(read_data_json(text).ok()) << text;
    }
    // Space, tab, carriage return and line feed are allowed around the message and between its
    // tokens; only other text after the closing brace is refused.
    EXPECT_TRUE(read_data_json(" \t\r\n{\"t\" : \"Close\"}\n ").ok());
}

TEST(DataRefusal, RecordMembersTheTextCursorCannotPassOver) {
    // A record member that holds an array or object it cannot use takes its default when the
    // payload is held, and refuses the message straight from the text.
    const char* payloads[] = {R"([{"id":[1]},{}])", R"([{"key_pair":[[1],[2],[3]]},{}])",
                              R"([{},{"options":{"a":1,"b":"2"}}])"};
    // The expected value is a present pair of default records, which differs from the empty
    // SyncConfig{} that null gives. In the third payload the bad "a" makes the whole "options" map
    // fall back, so the valid "b":"2" is dropped too.
    const Data defaults =
        data::SyncConfig{{{wmx_common::config::Config{}, wmx_common::config::Config2{}}}};
    for (const char* payload : payloads) {
        // The two orders are checked separately because they are meant to differ here, which
        // check_both_orders would report as a failure.
        EXPECT_FALSE(read_data_json(tag_first("SyncConfig", payload)).ok()) << payload;
        auto held = read_data_json(content_first("SyncConfig", payload));
        ASSERT_TRUE(held.ok()) << payload << ": " << held.error().text;
        EXPECT_TRUE(*held == defaults) << payload;
    }
    // A wrongly typed single value is passed over on both paths.
    check_both_orders({"SyncConfig", R"([{"id":5,"salt":null},{"nat_type":1.5}])", true});
}

TEST(DataRefusal, BytePayloadsFromAFrame) {
    const std::string text = R"({"t":"RemoveTrustedDevices","c":["ab",[1]]})";
    // The frame holds just the characters, with no terminating zero, so the reader has to take the
    // length from the span.
    const std::vector<std::uint8_t> frame(text.begin(), text.end());
    auto read = read_data_json(std::span<const std::uint8_t>(frame));
    ASSERT_TRUE(read.ok());
    // This reference points into read, which must stay alive while devices is used.
    const auto& devices = std::get<data::RemoveTrustedDevices>(*read).value;
    ASSERT_EQ(devices.size(), 2u);
    // "ab" becomes the bytes of its characters, 0x61 and 0x62, while [1] gives the number itself.
    // The outer parentheses keep the commas between the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(devices[0], (tarnwick::ipc::Bytes{0x61, 0x62}));
    EXPECT_EQ(devices[1], (tarnwick::ipc::Bytes{1}));
}

TEST(DataRefusal, SharedByteBufferStringsDifferBetweenThePaths) {
    // Straight from the text a raw control character in a byte buffer's string is its byte;
    // held content is text like any other, which may not hold one.
    const std::string payload = "[\"a\tb\"]";
    // The C++ escape puts a real tab byte in the JSON text, not a backslash and a t. A Theme
    // payload holding the same tab is refused even with "t" first, so the leniency belongs to byte
    // buffers, not to text strings.
    auto direct = read_data_json(tag_first("RemoveTrustedDevices", payload));
    ASSERT_TRUE(direct.ok()) << direct.error().text;
    EXPECT_EQ(std::get<data::RemoveTrustedDevices>(*direct).value[0],
              (tarnwick::ipc::Bytes{'a', '\t', 'b'}));
    EXPECT_FALSE(read_data_json(content_first("RemoveTrustedDevices", payload)).ok());
}

}  // namespace
