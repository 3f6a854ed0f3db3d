// The JSON form of the configuration records: the exact text written, and the lenient
// reading of each member from the text (direct path) and from a held value, including the
// places where the text cursor cannot pass over a value that a member cannot use.
#include "wmx_common/config/record_json.hpp"

#include <gtest/gtest.h>

#include "json_read_support.hpp"

namespace {

namespace config = wmx_common::config;
namespace json = wmx_common::json;
using config::Config;
using config::Config2;
using config::Socks5Server;

// Wrapped in generic lambdas because a template can't be passed as an argument by itself. With
// auto& the same reader runs on the text cursor and on a held value.
const auto read_config = [](auto& source) { return config::read_config_json(source); };
const auto read_config2 = [](auto& source) { return config::read_config2_json(source); };
const auto read_socks = [](auto& source) { return config::read_socks5_server_json(source); };

// One input with two expected results, since reading straight from the text can refuse what
// reading from an already parsed value accepts.
template <class T>
struct Case {
    const char* text;
    std::optional<T> direct;  // nullopt: refused
    std::optional<T> held;
};

// Compares success first and the values only after that, so an empty optional is never
// dereferenced. A failed ASSERT leaves just this call, and the caller's loop goes on with the next
// case.
template <class T, class Read>
void check(const Case<T>& c, Read read) {
    auto direct = json_test::read_all(c.text, read);
    auto held = json_test::read_all_held(c.text, read);
    ASSERT_EQ(direct.ok(), c.direct.has_value()) << "direct " << c.text;
    ASSERT_EQ(held.ok(), c.held.has_value()) << "held " << c.text;
    if (direct) {
        EXPECT_TRUE(*direct == *c.direct) << "direct " << c.text;
    }
    if (held) {
        EXPECT_TRUE(*held == *c.held) << "held " << c.text;
    }
}

Config with_salt(std::string salt) {
    Config c;
    c.salt = std::move(salt);
    return c;
}

TEST(RecordJson, ConfigIsWrittenInMemberOrderWithIdOnlyWhenSet) {
    Config c;
    c.id = "1\"2";
    c.enc_id = "00e";
    c.password = "01p";
    c.salt = "s";
    c.key_pair = {{1, 2}, {255}};
    c.key_confirmed = true;
    c.keys_confirmed = {{"k1", true}, {"k2", false}};
    std::string out;
    config::write_config_json(out, c);
    EXPECT_EQ(out,
              R"({"id":"1\"2","enc_id":"00e","password":"01p","salt":"s","key_pair":[[1,2],[255]],)"
              R"("key_confirmed":true,"keys_confirmed":{"k1":true,"k2":false}})");
    out.clear();
    // Of the empty members only id is left out; the others are written as "", [] or {}, and the
    // reader turns this text back into an equal default record.
    config::write_config_json(out, Config{});
    EXPECT_EQ(out, R"({"enc_id":"","password":"","salt":"","key_pair":[[],[]],)"
                   R"("key_confirmed":false,"keys_confirmed":{}})");
    EXPECT_TRUE(*json_test::read_all(out, read_config) == Config{});
}

TEST(RecordJson, Config2AndProxyAreWrittenInMemberOrder) {
    Config2 c;
    c.rendezvous_server = "rs:21116";
    c.nat_type = -1;
    // The largest int32; the reading test uses the next number up, 2147483648, as one that no
    // longer fits.
    c.serial = 2147483647;
    // 0x7f is a control character, but JSON requires escapes only below 0x20, so it is written
    // raw.
    c.unlock_pin = "\x7f";
    c.trusted_devices = "00t";
    c.socks = Socks5Server{"p:1", "u", "w"};
    c.options = {{"a", "1"}, {"b", ""}};
    std::string out;
    config::write_config2_json(out, c);
    EXPECT_EQ(out,
              "{\"rendezvous_server\":\"rs:21116\",\"nat_type\":-1,\"serial\":2147483647,"
              "\"unlock_pin\":\"\x7f\",\"trusted_devices\":\"00t\",\"socks\":{\"proxy\":"
              "\"p:1\",\"username\":\"u\",\"password\":\"w\"},\"options\":{\"a\":\"1\","
              "\"b\":\"\"}}");
    EXPECT_TRUE(*json_test::read_all(out, read_config2) == c);
    out.clear();
    // A missing proxy is written as null and not left out, and the reader takes null back as no
    // proxy.
    config::write_socks5_server(out, std::nullopt);
    EXPECT_EQ(out, "null");
}

TEST(RecordJson, ConfigMembersAreLenient) {
    Config ids;
    ids.id = "i";
    ids.enc_id = "e";
    Config later;
    later.keys_confirmed = {{"a", false}};
    Config pair;
    pair.key_pair = {{1}, {2}};
    const Config none;
    // After a member fails, the text cursor can close the brackets around it but can't step over
    // further elements. In [[1],[2,256]] nothing follows the bad number, so only the pair is lost;
    // in [[1,256],[2]] the [2] is still ahead and the whole text is refused. A held value is
    // already parsed, so there just the member falls back to its default. A record given as an
    // array fills members by position and may be short, but eight elements for seven members are
    // refused. A repeated member is refused, while a repeated key inside a map keeps the last
    // value.
    const Case<Config> cases[] = {
        {"{}", none, none},
        {R"({"salt":"s","x":[1,{"y":null}]})", with_salt("s"), with_salt("s")},
        {R"(["i","e"])", ids, ids},
        {R"({"id":5})", none, none},
        {R"({"id":null,"salt":true})", none, none},
        // An array or object that the member cannot use stops the text cursor.
        {R"({"id":[1]})", std::nullopt, none},
        {R"({"key_pair":{"a":1}})", std::nullopt, none},
        {R"({"keys_confirmed":[]})", std::nullopt, none},
        {R"({"key_pair":[[1],[2]]})", pair, pair},
        {R"({"key_pair":[[1],[2],[3]]})", std::nullopt, none},
        {R"({"key_pair":[[256],[2]]})", std::nullopt, none},
        {R"({"key_pair":[[1,256],[2]]})", std::nullopt, none},
        {R"({"key_pair":[[1],[2,256]]})", none, none},
        {R"({"key_pair":[[1],[2,"x"]]})", none, none},
        {R"({"key_pair":[[1],[2,[3]]]})", std::nullopt, none},
        {R"({"key_pair":[[1]]})", none, none},
        {R"({"key_pair":[]})", none, none},
        {R"({"key_pair":[[1],5]})", none, none},
        {R"({"keys_confirmed":{"a":5}})", none, none},
        {R"({"keys_confirmed":{"a":5,"b":true}})", std::nullopt, none},
        {R"({"keys_confirmed":{"a":true,"a":false}})", later, later},
        {R"({"salt":1,"salt":"s"})", std::nullopt, std::nullopt},
        {R"({"key_pair":5,"key_pair":[[1],[2]]})", std::nullopt, std::nullopt},
        {R"(["","","","","",false,{},1])", std::nullopt, std::nullopt},
        {R"("x")", std::nullopt, std::nullopt},
        {R"(null)", std::nullopt, std::nullopt},
        {"{\"id\":\"a\tb\"}", std::nullopt, std::nullopt},
        {R"({"id":tru})", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        check(c, read_config);
    }
}

TEST(RecordJson, Config2MembersAreLenientExceptTheProxy) {
    Config2 numbers;
    // Serial comes after the unusable nat_type in these texts, so -5 arriving shows that reading
    // went on past the bad number.
    numbers.serial = -5;
    Config2 first_three;
    first_three.rendezvous_server = "rs";
    first_three.nat_type = 1;
    first_three.serial = 2;
    Config2 proxy;
    proxy.socks = Socks5Server{"p", "", ""};
    Config2 later;
    later.options = {{"a", "2"}};
    const Config2 none;
    // The proxy is the strict member: a string or number in its place refuses the record on both
    // paths, as does a repeated or surplus member inside it. A wrong type within the proxy is
    // still lenient, so username 5 becomes "". The options map follows the cursor rule: {"a":1} is
    // dropped, but with "b" still to come the text path refuses.
    const Case<Config2> cases[] = {
        {"{}", none, none},
        {R"({"nat_type":2147483648,"serial":-5})", numbers, numbers},
        {R"({"nat_type":1.5,"serial":-5})", numbers, numbers},
        {R"({"nat_type":"3","serial":-5})", numbers, numbers},
        {R"(["rs",1,2])", first_three, first_three},
        {R"({"socks":null})", none, none},
        {R"({"socks":["p"]})", proxy, proxy},
        {R"({"socks":{"proxy":"p","username":5}})", proxy, proxy},
        {R"({"socks":"p"})", std::nullopt, std::nullopt},
        {R"({"socks":5})", std::nullopt, std::nullopt},
        {R"({"socks":{"proxy":"a","proxy":"b"}})", std::nullopt, std::nullopt},
        {R"({"socks":["p","u","w","x"]})", std::nullopt, std::nullopt},
        {R"({"options":{"a":1}})", none, none},
        {R"({"options":{"a":1,"b":"2"}})", std::nullopt, none},
        {R"({"options":{"a":"1","a":"2"}})", later, later},
        {R"({"options":["a"]})", std::nullopt, none},
        {R"(["",0,0,"","",null,{},null])", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        check(c, read_config2);
    }
}

TEST(RecordJson, ProxyRecord) {
    using Proxy = std::optional<Socks5Server>;
    // T is itself an optional here, so there are two levels: Proxy{} means null was read and
    // accepted as no proxy, std::nullopt means the text was refused. An empty array is a proxy
    // with all members empty, not a missing one.
    const Case<Proxy> cases[] = {
        {"null", Proxy{}, Proxy{}},
        {R"({"password":"w","proxy":"p","username":"u"})", Socks5Server{"p", "u", "w"},
         Socks5Server{"p", "u", "w"}},
        {R"(["p","u"])", Socks5Server{"p", "u", ""}, Socks5Server{"p", "u", ""}},
        {R"([])", Socks5Server{}, Socks5Server{}},
        {R"({"proxy":[1]})", std::nullopt, Socks5Server{}},
        {R"("p")", std::nullopt, std::nullopt},
        {R"(["p","u","w","x"])", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        check(c, read_socks);
    }
}

}  // namespace
