// Reading the proxy text of the settings, the proxy's address and host texts, resolving
// "host:port" texts, and reading a connect's target. Lookups go to a fake resolver that knows
// only "localhost".
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include <fmt/ostream.h>

#include "platform/log.hpp"
#include "transport/endpoint.hpp"
#include "transport/proxy.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::make_address;
using asio::ip::tcp;
using transport::Proxy;
using transport::ProxyError;
using transport::TargetAddress;
using Kind = ProxyError::Kind;

// Literal addresses as they are, "localhost" as 127.0.0.1, "nowhere" as no address, any other
// name as a resolver error.
platform::Result<std::vector<tcp::endpoint>> fake_resolve(const std::string& host,
                                                          std::uint16_t port) {
    boost::system::error_code ec;
    const auto literal = make_address(host, ec);
    if (!ec) {
        return std::vector<tcp::endpoint>{{literal, port}};
    }
    if (host == "localhost") {
        return std::vector<tcp::endpoint>{{make_address("127.0.0.1"), port}};
    }
    if (host == "nowhere") {
        return std::vector<tcp::endpoint>{};
    }
    return platform::Error::io(platform::IoKind::other, "failed to lookup address information");
}

std::string described(const transport::ProxyResult<Proxy>& proxy) {
    if (!proxy) {
        return proxy.error().text();
    }
    std::string out;
    switch (proxy->kind) {
        case Proxy::Kind::Http:
            out = "http " + proxy->address;
            break;
        case Proxy::Kind::Https:
            out = "https " + proxy->address;
            break;
        case Proxy::Kind::Socks5:
            out = "socks5 " + transport::proxy_address_text(proxy.value());
            break;
    }
    if (proxy->credentials) {
        out += " as " + proxy->credentials->username + "/" + proxy->credentials->password;
    }
    return out;
}

TEST(ProxyTextTest, ReadsTheSettingsText) {
    const struct {
        const char* text;
        const char* want;
    } cases[] = {
        {"10.0.0.1:1080", "socks5 10.0.0.1:1080"},
        {"[::1]:1080", "socks5 [::1]:1080"},
        {"socks5://localhost", "socks5 127.0.0.1:1080"},
        {"socks5://127.0.0.1:9050", "socks5 127.0.0.1:9050"},
        {"SOCKS5://u:p%40ss@127.0.0.1:1", "socks5 127.0.0.1:1 as u/p@ss"},
        {"proxy.example:3128", "The url is error: proxy.example:3128"},
        {"user:pw@proxy.example:3128", "The url is error: ***@proxy.example:3128"},
        {"socks5://", "The url is error: socks5://"},
        {"ftp://proxy", "The url is error: ftp"},
        {"http://proxy", "http proxy"},
        {"http://Proxy:80", "http proxy"},
        {"http://proxy:443", "http proxy:443"},
        {"https://proxy:443", "https proxy"},
        {"https://proxy:8443", "https proxy:8443"},
        {"http:proxy:3128", "http proxy:3128"},
        {"http://0x7f.1:3128", "http 127.0.0.1:3128"},
        {"http://[::1]:3128", "http [::1]:3128"},
        {"http://u:p@proxy:3128", "http proxy:3128 as u/p"},
        {"http://u:p@ss@h:3128", "http h:3128 as u/p@ss"},
        {"http://a%20b:c%3Ad@h", "http h as a b/c:d"},
        {"http://u@proxy", "http proxy"},
        {"http://u:@proxy", "http proxy"},
        {"http://h:99999", "The url parse error: invalid port number"},
        {"socks5://h:99999", "The url parse error: invalid port number"},
        {"http://", "The url parse error: empty host"},
        {"http://1.2.3.4.5:1", "The url parse error: invalid IPv4 address"},
        {"socks5://nowhere", "The url parse error: empty host"},
        {"socks5://unknown.example", "IO Error: failed to lookup address information"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(described(Proxy::from_settings(c.text, 3000, fake_resolve)), c.want);
    }
}

TEST(ProxyTextTest, KeepsTheTimeOutAndLetsTheSettingsCredentialsWin) {
    auto proxy = Proxy::from_settings("http://u:p@proxy:3128", 1234, fake_resolve);
    ASSERT_TRUE(proxy);
    EXPECT_EQ(proxy->timeout_ms, 1234u);
    proxy->set_credentials("user", "pass");
    EXPECT_EQ(described(proxy), "http proxy:3128 as user/pass");
}

TEST(ProxyTextTest, TheErrorsCarryTheirKind) {
    const struct {
        const char* text;
        Kind kind;
    } cases[] = {
        {"http://h:99999", Kind::UrlParseScheme},
        {"proxy:3128", Kind::UrlBadScheme},
        {"socks5://unknown.example", Kind::IoError},
        {"socks5://nowhere", Kind::UrlParseScheme},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto proxy = Proxy::from_settings(c.text, 0, fake_resolve);
        ASSERT_FALSE(proxy);
        EXPECT_EQ(proxy.error().kind, c.kind);
    }
}

TEST(ProxyTextTest, AddressAndHostTexts) {
    const struct {
        const char* text;
        const char* address;
        const char* host;
        const char* resolved;
    } cases[] = {
        {"http://proxy", "proxy:80", "proxy", "127.0.0.1:80"},
        {"http://proxy:8080", "proxy:8080", "proxy", "127.0.0.1:8080"},
        {"https://proxy", "proxy:443", "proxy", "127.0.0.1:443"},
        {"http://[::1]:3128", "[::1]:3128", "::1", "[::1]:3128"},
        {"https://[::1]", "[::1]:443", "::1", "[::1]:443"},
        {"10.0.0.1:1080", "10.0.0.1:1080", "10.0.0.1", "10.0.0.1:1080"},
        {"[::1]:1080", "[::1]:1080", "::1", "[::1]:1080"},
    };
    const auto resolve = [](const std::string& host, std::uint16_t port) {
        return fake_resolve(host == "proxy" ? "localhost" : host, port);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto proxy = Proxy::from_settings(c.text, 0, fake_resolve);
        ASSERT_TRUE(proxy);
        EXPECT_EQ(transport::proxy_address_text(proxy.value()), c.address);
        EXPECT_EQ(transport::proxy_host_text(proxy.value()), c.host);
        const auto address = transport::resolve_proxy_address(proxy.value(), resolve);
        ASSERT_TRUE(address) << address.error().text();
        EXPECT_EQ(fmt::format("{}", fmt::streamed(address.value())), c.resolved);
    }
}

TEST(ProxyTextTest, ResolvesHostPortTexts) {
    const struct {
        const char* text;
        const char* want;
    } cases[] = {
        {"localhost:3128", "127.0.0.1:3128"},
        {"localhost", "127.0.0.1:80"},
        {"localhost:", "127.0.0.1:80"},
        {"localhost:abc", "127.0.0.1:80"},
        {"localhost:+81", "127.0.0.1:81"},
        {"localhost:99999", "127.0.0.1:80"},
        {"[::1]:3128", "[::1]:3128"},
        {"[::1]", "[::1]:80"},
        {"[::1]:x", "[::1]:80"},
        {"nowhere:1", "The proxy address resolution failed: nowhere:1"},
        {"bad.example:1", "IO Error: failed to lookup address information"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto address = transport::resolve_host_port(c.text, 80, fake_resolve);
        EXPECT_EQ(
            address ? fmt::format("{}", fmt::streamed(address.value())) : address.error().text(),
            c.want);
    }
}

TEST(ProxyTextTest, ResolvingTracesItsStep) {
    platform::log::ScopedCapture capture;
    const auto proxy = Proxy::from_settings("http://127.0.0.1:3128", 0, fake_resolve);
    ASSERT_TRUE(proxy);
    ASSERT_TRUE(transport::resolve_proxy_address(proxy.value(), fake_resolve));
    const auto records = capture->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, platform::log::Level::trace);
    EXPECT_EQ(records[0].target, "wmx_common::proxy");
    EXPECT_EQ(records[0].message, "Resolving socket address");
}

std::string target_text(std::string_view text) {
    const auto target = TargetAddress::parse(text);
    if (!target) {
        return target.error().text();
    }
    if (const auto* domain = std::get_if<TargetAddress::Domain>(&target->value)) {
        return fmt::format("domain '{}' {}", domain->host, domain->port);
    }
    return fmt::format("ip {}", fmt::streamed(std::get<tcp::endpoint>(target->value)));
}

TEST(ProxyTextTest, ReadsTargets) {
    const std::string host255(255, 'a');
    const std::string host256(256, 'a');
    const struct {
        std::string text;
        std::string want;
    } cases[] = {
        {"1.2.3.4:21116", "ip 1.2.3.4:21116"},
        {"[::1]:21116", "ip [::1]:21116"},
        {"[::ffff:1.2.3.4]:1", "ip [::ffff:1.2.3.4]:1"},
        {"localhost:21116", "domain 'localhost' 21116"},
        {"rs.example:+21116", "domain 'rs.example' 21116"},
        {"a:b:21116", "domain 'a:b' 21116"},
        {":21116", "domain '' 21116"},
        {"server:0", "domain 'server' 0"},
        {host255 + ":1", "domain '" + host255 + "' 1"},
        {host256 + ":1", "Target parse error: overlong domain"},
        {"server:99999", "Target parse error: invalid address format"},
        {"server:65536", "Target parse error: invalid address format"},
        {"server", "Target parse error: invalid address format"},
        {"server:", "Target parse error: invalid address format"},
        {"server:x1", "Target parse error: invalid address format"},
        {"h\r\nX:1", "Target parse error: invalid address format"},
        {"a b:1", "Target parse error: invalid address format"},
        {std::string("a\0b:1", 5), "Target parse error: invalid address format"},
        {"a\x7f:1", "Target parse error: invalid address format"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(target_text(c.text), c.want);
    }
}

TEST(ProxyTextTest, TargetHostPortBracketsIpv6) {
    const auto v6 = TargetAddress::parse("[2001:db8::1]:443");
    ASSERT_TRUE(v6);
    const auto [host, port] = transport::target_host_port(v6.value());
    EXPECT_EQ(host, "[2001:db8::1]");
    EXPECT_EQ(port, 443);
}

// The target's host and port and the endpoint helpers' are two types, usable side by side in
// one unit: one name for both would be one class defined twice.
TEST(ProxyTextTest, TheTargetsHostPortIsATypeOfItsOwn) {
    static_assert(!std::is_same_v<transport::TargetHostPort, transport::HostPort>);
    const auto target = TargetAddress::parse("host:21116");
    ASSERT_TRUE(target);
    const transport::TargetHostPort from_target = transport::target_host_port(target.value());
    const auto from_text = transport::split_host_port("host:21116");
    ASSERT_TRUE(from_text);
    EXPECT_EQ(from_target.host, from_text->host);
    EXPECT_EQ(from_target.port, from_text->port);
}

TEST(ProxyTextTest, MasksEverythingBeforeTheLastAt) {
    EXPECT_EQ(transport::mask_credentials("a:b@c@host:1"), "***@host:1");
    EXPECT_EQ(transport::mask_credentials("host:1"), "host:1");
}

TEST(ProxyTextTest, IoErrorsKeepTheirKindAsGeneralErrors) {
    const auto error = ProxyError::from_io(platform::errno_error(ECONNREFUSED));
    const auto general = error.to_error();
    EXPECT_EQ(general.kind, platform::IoKind::connection_refused);
    EXPECT_EQ(general.text, "IO Error: Connection refused (os error 111)");
    EXPECT_EQ(ProxyError::with_number(Kind::HttpCode200, 407).to_error().text,
              "The HTTP code is not equal 200: 407");
}

}  // namespace
