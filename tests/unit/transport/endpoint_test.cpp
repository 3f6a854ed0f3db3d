// Host:port texts and the WebSocket endpoint mapping: the mapping's table of targets, the
// helpers' table, the option values that switch the mapping off, the wrapper that reads the
// settings, and the address matchers against the patterns they stand for.
#include "transport/endpoint.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <random>
#include <string>

#include "support/address_patterns.hpp"
#include "support/transport_settings.hpp"

namespace {

using transport::add_default_port;
using transport::HostPort;
using transport::map_websocket_endpoint;
using transport::offset_port;
using transport::split_host_port;

std::string mapped(std::string_view target) {
    return map_websocket_endpoint(target, "Y", "https://api.example", "server:21116");
}

TEST(WebsocketEndpoint, MapsTargets) {
    const struct {
        const char* target;
        const char* result;  // nullptr: unchanged
    } cases[] = {
        {"192.0.2.7:21116", "ws://192.0.2.7:21118"},
        {"192.0.2.7:21115", "ws://192.0.2.7:21118"},
        {"192.0.2.7:21117", "ws://192.0.2.7:21119"},
        {"[2001:db8::1]:21116", "ws://[2001:db8::1]:21118"},
        {"relay:21117", "wss://relay/ws/relay"},
        {"server:21116", "wss://server/ws/id"},
        {"server:21115", "wss://server/ws/id"},
        {"server:21114", "wss://server/ws/relay"},
        {"192.0.2.7:+21116", "wss://192.0.2.7/ws/id"},
        {"server", nullptr},
        {"2001:db8::1", nullptr},
        {"face:8080", nullptr},
        {"server:0", nullptr},
        {"a:b:21116", nullptr},
        {"ws://server:21118", nullptr},
        {"WS://server:21118", nullptr},
        {"", nullptr},
        {"wss://server", nullptr},
        {"server:-5", nullptr},
        {"server:2147483648", nullptr},
        // Large ports are shifted in 64 bits, not wrapped.
        {"192.0.2.7:2147483647", "ws://192.0.2.7:2147483649"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mapped(c.target), c.result ? c.result : c.target) << c.target;
    }
}

TEST(WebsocketEndpoint, OptionValuesAndServerText) {
    // The scheme of a name is "wss" only for an "api-server" beginning with "https".
    for (const char* api : {"", "http://api.example", "HTTPS://api.example", "http"}) {
        EXPECT_EQ(map_websocket_endpoint("relay:21117", "Y", api, "server:21116"),
                  "ws://relay/ws/relay")
            << api;
    }
    EXPECT_EQ(map_websocket_endpoint("relay:21117", "Y", "https", "server:21116"),
              "wss://relay/ws/relay");
    // Only exactly "Y" switches the mapping on.
    for (const char* allow : {"y", "YES", "", "N"}) {
        for (const char* target : {"192.0.2.7:21116", "relay:21117", "[2001:db8::1]:21116"}) {
            EXPECT_EQ(map_websocket_endpoint(target, allow, "https://a", "server:21116"), target);
        }
    }
    // A server text without a valid port gives R = 21116; another port moves R.
    for (const char* server : {"server", "server:0", "server:x", "https://rs.example:21116", ""}) {
        EXPECT_EQ(map_websocket_endpoint("192.0.2.7:21115", "Y", "", server),
                  "ws://192.0.2.7:21118")
            << server;
    }
    EXPECT_EQ(map_websocket_endpoint("192.0.2.7:30000", "Y", "", "server:30000"),
              "ws://192.0.2.7:30002");
    EXPECT_EQ(map_websocket_endpoint("192.0.2.7:21116", "Y", "", "server:30000"),
              "ws://192.0.2.7:21118");
    EXPECT_EQ(map_websocket_endpoint("server:29999", "Y", "", "[2001:db8::1]:30000"),
              "ws://server/ws/id");
}

TEST(WebsocketEndpointSettings, ReadsTheThreeValuesOnEveryCall) {
    test_support::TestTransportSettings s;
    s.api_server_option = "https://api.example";
    s.current_rendezvous_server = "rs.example:21116";
    EXPECT_EQ(map_websocket_endpoint(s, "relay:21117"), "relay:21117");
    s.allow_websocket_option = "Y";
    EXPECT_EQ(map_websocket_endpoint(s, "relay:21117"), "wss://relay/ws/relay");
    EXPECT_EQ(map_websocket_endpoint(s, "192.0.2.10:21115"), "ws://192.0.2.10:21118");
    s.current_rendezvous_server = "rs.example:30000";
    EXPECT_EQ(map_websocket_endpoint(s, "192.0.2.10:29999"), "ws://192.0.2.10:30002");
    EXPECT_EQ(map_websocket_endpoint(s, "192.0.2.10:21115"), "ws://192.0.2.10:21117");
    EXPECT_EQ(map_websocket_endpoint(s, "relay:29999"), "wss://relay/ws/id");
    s.api_server_option = "http://api.example";
    EXPECT_EQ(map_websocket_endpoint(s, "relay:21117"), "ws://relay/ws/relay");
    s.allow_websocket_option = "N";
    EXPECT_EQ(map_websocket_endpoint(s, "relay:21117"), "relay:21117");
}

TEST(HostPortText, Helpers) {
    EXPECT_EQ(split_host_port(":21116"), (HostPort{"", 21116}));
    EXPECT_EQ(split_host_port("[2001:db8::1]"), std::nullopt);
    EXPECT_EQ(split_host_port("[2001:db8::1]:21116"), (HostPort{"[2001:db8::1]", 21116}));
    EXPECT_EQ(split_host_port("host:+080"), (HostPort{"host", 80}));
    EXPECT_EQ(split_host_port("host:99999"), (HostPort{"host", 99999}));
    for (const char* none : {"host", "host:", "host:+", "host:0", "host:-1", "host: 80", "host:80 ",
                             "a:b:1", "[::1]:80", "2001:db8::1", "host:2147483648"}) {
        EXPECT_EQ(split_host_port(none), std::nullopt) << none;
    }
    EXPECT_EQ(split_host_port("host:2147483647"), (HostPort{"host", 2147483647}));

    EXPECT_EQ(offset_port("server:21116", -1), "server:21115");
    EXPECT_EQ(offset_port("[2001:db8::1]:21116", -1), "[2001:db8::1]:21115");
    EXPECT_EQ(offset_port("server:1", -1), "server:0");
    EXPECT_EQ(offset_port("server", -1), "server");
    EXPECT_EQ(offset_port("server:0", -1), "server:0");
    EXPECT_EQ(offset_port("2001:db8::1", -1), "2001:db8::1");
    EXPECT_EQ(offset_port("server:+7", 1), "server:8");
    EXPECT_EQ(offset_port("server:2147483647", 1), "server:2147483648");

    EXPECT_EQ(add_default_port("2001:db8::1"), "[2001:db8::1]:21116");
    EXPECT_EQ(add_default_port("server"), "server:21116");
    EXPECT_EQ(add_default_port(""), ":21116");
    for (const char* unchanged : {"server:443", "[2001:db8::1]:443", "::1"}) {
        EXPECT_EQ(add_default_port(unchanged), unchanged);
    }
    // A host of hexadecimal letters with a short port has the shape of a bare IPv6 address.
    EXPECT_EQ(add_default_port("face:8080"), "[face:8080]:21116");
}

TEST(HostPortText, MatchersAgreeWithThePatterns) {
    const char* samples[] = {
        "1:2",
        "a::b",
        "abcd:ef01:2345",
        "abcde:1",
        "a:::b",
        "::1",
        "1::",
        "[1:2]:80",
        "[1:2]:",
        "[1:2]80",
        "[1]:80",
        "[a::b]:0",
        "[a::b]:+1",
        "face:8080",
        "fe80::1%eth0",
        "::ffff:1.2.3.4",
        "g:1",
        "",
        "1.2.3.4",
        "1.2.3.4:80",
        "1.2.3.4:",
        "255.255.255.255",
        "256.1.1.1",
        "01.02.03.004",
        "001.002.003.099",
        "1.2.3",
        "1.2.3.4.5",
        "1.2.3.4:80:90",
        "1..3.4",
        "249.250.199.0",
        "1.2.3.4:+80",
        "[1.2.3.4]:80",
        "1:2:3:4:5:6:7:8",
        "A:B",
    };
    for (const char* text : samples) {
        EXPECT_EQ(transport::is_ipv6_text(text),
                  test_support::regex_matches(test_support::ipv6_pattern(), text))
            << text;
        EXPECT_EQ(transport::is_ipv4_text(text),
                  test_support::regex_matches(test_support::ipv4_pattern(), text))
            << text;
    }
    // Random texts of up to 64 bytes near both shapes, and of loose pieces.
    std::mt19937 random(5);
    const auto pick = [&](std::initializer_list<std::string_view> items) {
        return std::string(items.begin()[random() % items.size()]);
    };
    const auto near_ipv4 = [&] {
        std::string text = pick({"0", "1", "25", "199", "249", "255", "256", "099", "0001"});
        for (auto n = 2 + random() % 4; n > 0; --n) {
            text += pick({".", ".", ".", "..", ":"});
            text += pick({"0", "9", "25", "200", "250", "255", "260", "010", ""});
        }
        return text + pick({"", "", ":80", ":", ":+1", ":8a"});
    };
    const auto near_ipv6 = [&] {
        const bool bracket = random() % 2 != 0;
        std::string text = bracket ? "[" : "";
        text += pick({"", "", "", ":", "::"});
        text += pick({"a", "fe80", "12345", "0", "ABCD", "g"});
        for (auto n = random() % 6; n > 0; --n) {
            text += pick({":", ":", "::", ":::", "."});
            text += pick({"a", "fe80", "12345", "0", "ABCD", "db8", ""});
        }
        text += pick({"", "", "", ":", "%0"});
        return bracket ? text + pick({"]:80", "]:80", "]:", "]80", "]", "]:+1"}) : text;
    };
    const auto loose = [&] {
        std::string text;
        for (auto n = random() % 12; n > 0; --n) {
            text += pick({"1", "255", "abc", ":", "::", ".", "[", "]", "]:", "+", "g"});
        }
        return text;
    };
    int ipv6 = 0;
    int ipv4 = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text = round % 3 == 0 ? near_ipv4() : round % 3 == 1 ? near_ipv6() : loose();
        text.resize(std::min<std::size_t>(text.size(), 64));
        const bool v6 = test_support::regex_matches(test_support::ipv6_pattern(), text);
        const bool v4 = test_support::regex_matches(test_support::ipv4_pattern(), text);
        ASSERT_EQ(transport::is_ipv6_text(text), v6) << text;
        ASSERT_EQ(transport::is_ipv4_text(text), v4) << text;
        ipv6 += v6;
        ipv4 += v4;
    }
    // Enough matches of each shape for the comparison to mean something.
    EXPECT_GT(ipv6, 100);
    EXPECT_GT(ipv4, 40);
}

TEST(HostPortText, LongTextsOfTheIpv6Shape) {
    // The shape that overflowed the stack of the regex engine: scanned in one linear pass.
    std::string text;
    while (text.size() < 30000) {
        text += "ab:";
    }
    text += "cd";
    EXPECT_TRUE(transport::is_ipv6_text(text));
    EXPECT_EQ(split_host_port(text), std::nullopt);
    const std::string bracketed = std::string("[").append(text).append("]");
    EXPECT_EQ(add_default_port(text), bracketed + ":21116");
    EXPECT_TRUE(transport::is_ipv6_text(bracketed + ":1"));
    EXPECT_EQ(map_websocket_endpoint(bracketed + ":1", "Y", "", ""),
              std::string("ws://").append(bracketed).append(":3"));
}

}  // namespace
