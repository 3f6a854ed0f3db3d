// The HTTPS proxy road's rules without peers: which proxy hosts are TLS server names, and what
// follows a failed attempt over the portable client.
#include <gtest/gtest.h>

#include "transport/https_proxy.hpp"

namespace {

using transport::HttpsProxyFallback;

TEST(TlsServerNameTest, IpLiteralsAndDnsNamesPass) {
    const std::string label63(63, 'a');
    const std::string long_name =
        label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
    ASSERT_EQ(long_name.size(), 253u);
    const std::pair<std::string, bool> cases[] = {
        {"proxy.example.com", true},
        {"proxy", true},
        {"corp_proxy.internal", true},  // '_' passes for company proxy names
        {"Proxy-1.Example.COM.", true},
        {"127.0.0.1", true},
        {"::1", true},
        {"fe80::1", true},
        {label63 + ".com", true},
        {long_name, true},
        {long_name + ".", true},
        {"", false},
        {".", false},
        {"a..b", false},
        {".a", false},
        {"a.b..", false},
        {"-a.com", false},
        {"a-.com", false},
        {"a.-b", false},
        {std::string(64, 'a') + ".com", false},
        {long_name + "c", false},
        {"bad host", false},
        {"host:443", false},
        {"h\xc3\xa9.com", false},
        {"[::1]", false},
        {"*.example.com", false},
    };
    for (const auto& [host, usable] : cases) {
        EXPECT_EQ(transport::usable_tls_server_name(host), usable) << '"' << host << '"';
    }
}

TEST(HttpsProxyFallbackTest, OnlyARefusedCertificateLeadsToAcceptingInvalidOnes) {
    struct Case {
        std::uint8_t accept;
        bool cached;
        bool rejected;
        bool final;
        HttpsProxyFallback next;
    };
    const Case cases[] = {
        {2, false, true, false, HttpsProxyFallback::accepting_invalid},
        {2, true, true, false, HttpsProxyFallback::accepting_invalid},
        // Reset, no shared suite, "invalid dns name", 407, end of stream: as if the value were 0.
        {2, false, false, false, HttpsProxyFallback::platform},
        {2, true, false, false, HttpsProxyFallback::report_error},
        {0, false, true, false, HttpsProxyFallback::platform},
        {0, true, true, false, HttpsProxyFallback::report_error},
        {1, false, false, false, HttpsProxyFallback::platform},
        {1, true, true, false, HttpsProxyFallback::report_error},
        // No connection, or out of time: the error ends the connect.
        {2, false, true, true, HttpsProxyFallback::none},
        {0, false, false, true, HttpsProxyFallback::none},
        {1, true, false, true, HttpsProxyFallback::none},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(transport::https_proxy_fallback(c.accept, c.cached, c.rejected, c.final), c.next)
            << "accept " << int(c.accept) << " cached " << c.cached << " rejected " << c.rejected
            << " final " << c.final;
    }
}

}  // namespace
