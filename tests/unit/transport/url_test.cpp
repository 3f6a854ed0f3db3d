// The URL reader against a table whose expected values were taken once from a WHATWG URL
// parser (Node's `URL`) and are kept here as literals: the serialised URL, scheme, user name,
// password, host and port, or a failure.
#include <gtest/gtest.h>

#include <string>

#include "transport/url.hpp"

namespace {

using transport::parse_url;
using transport::UrlError;

struct Case {
    const char* input;
    bool ok;
    const char* href = "";
    const char* scheme = "";
    const char* username = "";
    const char* password = "";
    const char* host = "";
    const char* port = "";
};

const Case kCases[] = {
    {"http://proxy.example:3128", true, "http://proxy.example:3128/", "http", "", "",
     "proxy.example", "3128"},
    {"HTTP://Proxy.EXAMPLE:3128/", true, "http://proxy.example:3128/", "http", "", "",
     "proxy.example", "3128"},
    {"http://proxy:80", true, "http://proxy/", "http", "", "", "proxy", ""},
    {"http://proxy:443", true, "http://proxy:443/", "http", "", "", "proxy", "443"},
    {"https://proxy:443", true, "https://proxy/", "https", "", "", "proxy", ""},
    {"https://proxy:80", true, "https://proxy:80/", "https", "", "", "proxy", "80"},
    {"ws://h:80/x", true, "ws://h/x", "ws", "", "", "h", ""},
    {"wss://h:443", true, "wss://h/", "wss", "", "", "h", ""},
    {"ftp://h:21", true, "ftp://h/", "ftp", "", "", "h", ""},
    {"ftp://h:22", true, "ftp://h:22/", "ftp", "", "", "h", "22"},
    {"http://h:0080", true, "http://h/", "http", "", "", "h", ""},
    {"http://h:", true, "http://h/", "http", "", "", "h", ""},
    {"http://h:99999", false},
    {"http://h:65535", true, "http://h:65535/", "http", "", "", "h", "65535"},
    {"http://h:65536", false},
    {"http://h:12a", false},
    {"http:proxy:3128", true, "http://proxy:3128/", "http", "", "", "proxy", "3128"},
    {"http:/\\/proxy:3128", true, "http://proxy:3128/", "http", "", "", "proxy", "3128"},
    {"http:///proxy", true, "http://proxy/", "http", "", "", "proxy", ""},
    {"  \t http://h:1/ \n ", true, "http://h:1/", "http", "", "", "h", "1"},
    {"ht\ttp://h\n:1", true, "http://h:1/", "http", "", "", "h", "1"},
    {"http://u:p@h:3128", true, "http://u:p@h:3128/", "http", "u", "p", "h", "3128"},
    {"http://u:p@ss@h:3128", true, "http://u:p%40ss@h:3128/", "http", "u", "p%40ss", "h", "3128"},
    {"http://u@h", true, "http://u@h/", "http", "u", "", "h", ""},
    {"http://u:@h", true, "http://u@h/", "http", "u", "", "h", ""},
    {"http://:p@h", true, "http://:p@h/", "http", "", "p", "h", ""},
    {"http://a b:c\"d@h", true, "http://a%20b:c%22d@h/", "http", "a%20b", "c%22d", "h", ""},
    {"http://@h", true, "http://h/", "http", "", "", "h", ""},
    {"http://u:p@", false},
    {"http://0x7f.1:8080", true, "http://127.0.0.1:8080/", "http", "", "", "127.0.0.1", "8080"},
    {"http://127.0.0.1", true, "http://127.0.0.1/", "http", "", "", "127.0.0.1", ""},
    {"http://0177.0.0.1", true, "http://127.0.0.1/", "http", "", "", "127.0.0.1", ""},
    {"http://2130706433", true, "http://127.0.0.1/", "http", "", "", "127.0.0.1", ""},
    {"http://127.1", true, "http://127.0.0.1/", "http", "", "", "127.0.0.1", ""},
    {"http://1.2.3.4.", true, "http://1.2.3.4/", "http", "", "", "1.2.3.4", ""},
    {"http://1.2.3.4.5", false},
    {"http://256.1.1.1", false},
    {"http://1.256", true, "http://1.0.1.0/", "http", "", "", "1.0.1.0", ""},
    {"http://0x100000000", false},
    {"http://1.2.3.09", false},
    {"http://foo.09", false},
    {"http://foo.0x", false},
    {"http://[::1]:3128", true, "http://[::1]:3128/", "http", "", "", "[::1]", "3128"},
    {"http://[::1]", true, "http://[::1]/", "http", "", "", "[::1]", ""},
    {"http://[0:0:0:0:0:0:0:1]", true, "http://[::1]/", "http", "", "", "[::1]", ""},
    {"http://[2001:DB8::1:0:0:1]", true, "http://[2001:db8::1:0:0:1]/", "http", "", "",
     "[2001:db8::1:0:0:1]", ""},
    {"http://[1:0:0:2::3:0]", true, "http://[1::2:0:0:3:0]/", "http", "", "", "[1::2:0:0:3:0]", ""},
    {"http://[::ffff:1.2.3.4]", true, "http://[::ffff:102:304]/", "http", "", "",
     "[::ffff:102:304]", ""},
    {"http://[::1", false},
    {"http://[::1]x", false},
    {"http://[1::2::3]", false},
    {"http://[g::1]", false},
    {"http://münchen.example", true, "http://xn--mnchen-3ya.example/", "http", "", "",
     "xn--mnchen-3ya.example", ""},
    {"http://XN--MNCHEN-3YA.example", true, "http://xn--mnchen-3ya.example/", "http", "", "",
     "xn--mnchen-3ya.example", ""},
    {"http://xn--a.example", false},
    {"http://Ｅｘａｍｐｌｅ．com", true, "http://example.com/", "http", "", "", "example.com", ""},
    {"http://ex%41mple.com", true, "http://example.com/", "http", "", "", "example.com", ""},
    {"http://ex%20ample.com", false},
    {"http://a<b", false},
    {"http://a%zzb", false},
    {"http://", false},
    {"http:", false},
    {"socks5://10.0.0.1:1080", true, "socks5://10.0.0.1:1080", "socks5", "", "", "10.0.0.1",
     "1080"},
    {"socks5://LOCALHOST:1080", true, "socks5://LOCALHOST:1080", "socks5", "", "", "LOCALHOST",
     "1080"},
    {"socks5://[::1]:1080", true, "socks5://[::1]:1080", "socks5", "", "", "[::1]", "1080"},
    {"socks5://h", true, "socks5://h", "socks5", "", "", "h", ""},
    {"socks5://h:99999", false},
    {"socks5://", true, "socks5://", "socks5", "", "", "", ""},
    {"socks5://u:p%40ss@h:1080", true, "socks5://u:p%40ss@h:1080", "socks5", "u", "p%40ss", "h",
     "1080"},
    {"SOCKS5://h:1", true, "socks5://h:1", "socks5", "", "", "h", "1"},
    {"socks5://a%20b", true, "socks5://a%20b", "socks5", "", "", "a%20b", ""},
    {"socks5://a b", false},
    {"user:pw@proxy.example:3128", true, "user:pw@proxy.example:3128", "user", "", "", "", ""},
    {"proxy.example:3128", true, "proxy.example:3128", "proxy.example", "", "", "", ""},
    {"proxy:3128", true, "proxy:3128", "proxy", "", "", "", ""},
    {"10.0.0.1:1080", false},
    {"[::1]:1080", false},
    {"1proxy:3128", false},
    {"", false},
    {"   ", false},
    {"ftp://h", true, "ftp://h/", "ftp", "", "", "h", ""},
    {"foo://Host/Path", true, "foo://Host/Path", "foo", "", "", "Host", ""},
    {"foo://host", true, "foo://host", "foo", "", "", "host", ""},
    {"foo://host/", true, "foo://host/", "foo", "", "", "host", ""},
    {"foo:/a/b", true, "foo:/a/b", "foo", "", "", "", ""},
    {"foo:opaque path?q#f", true, "foo:opaque path?q#f", "foo", "", "", "", ""},
    {"mailto:u@example.com", true, "mailto:u@example.com", "mailto", "", "", "", ""},
    {"http://h/a/./b/../c", true, "http://h/a/c", "http", "", "", "h", ""},
    {"http://h/a/%2e%2E/c", true, "http://h/c", "http", "", "", "h", ""},
    {"http://h/a b?c d#e f", true, "http://h/a%20b?c%20d#e%20f", "http", "", "", "h", ""},
    {"http://h?q'x", true, "http://h/?q%27x", "http", "", "", "h", ""},
    {"foo://h?q'x", true, "foo://h?q'x", "foo", "", "", "h", ""},
    {"http://h\\a\\b", true, "http://h/a/b", "http", "", "", "h", ""},
    {"http://h/é", true, "http://h/%C3%A9", "http", "", "", "h", ""},
    {"http://h#fr`ag", true, "http://h/#fr%60ag", "http", "", "", "h", ""},
    {"a+b-c.d://x", true, "a+b-c.d://x", "a+b-c.d", "", "", "x", ""},
};

TEST(UrlTest, ReadsLikeAWhatwgParser) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.input);
        const auto url = parse_url(c.input);
        ASSERT_EQ(url.ok(), c.ok);
        if (!c.ok) {
            continue;
        }
        EXPECT_EQ(url->text(), c.href);
        EXPECT_EQ(url->scheme, c.scheme);
        EXPECT_EQ(url->username, c.username);
        EXPECT_EQ(url->password, c.password);
        EXPECT_EQ(url->host.value_or(""), c.host);
        EXPECT_EQ(url->port ? std::to_string(*url->port) : "", c.port);
    }
}

TEST(UrlTest, TellsAMissingSchemeFromOtherFailures) {
    const struct {
        const char* input;
        UrlError error;
    } cases[] = {
        {"10.0.0.1:1080", UrlError::relative_url_without_base},
        {"[::1]:1080", UrlError::relative_url_without_base},
        {"", UrlError::relative_url_without_base},
        {"http://h:99999", UrlError::invalid_port},
        {"http://h:12a", UrlError::invalid_port},
        {"http://", UrlError::empty_host},
        {"http://u:p@", UrlError::empty_host},
        {"http://256.1.1.1", UrlError::invalid_ipv4_address},
        {"http://[::1", UrlError::invalid_ipv6_address},
        {"http://a<b", UrlError::invalid_domain_character},
        {"http://xn--a.example", UrlError::invalid_international_domain_name},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto url = parse_url(c.input);
        ASSERT_FALSE(url.ok());
        EXPECT_EQ(url.error(), c.error);
    }
}

TEST(UrlTest, PercentDecodingLeavesBrokenEscapes) {
    EXPECT_EQ(transport::percent_decode("p%40ss"), "p@ss");
    EXPECT_EQ(transport::percent_decode("a%2"), "a%2");
    EXPECT_EQ(transport::percent_decode("%zz%41"), "%zzA");
}

}  // namespace
