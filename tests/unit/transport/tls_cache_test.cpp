// The per-host TLS caches: the host key of a URL, plain URLs, the accept value under each value
// of "allow-insecure-tls-fallback" around remembering and resetting.
#include <gtest/gtest.h>

#include "support/transport_settings.hpp"
#include "transport/tls/tls.hpp"

namespace {

using transport::cached_accept_invalid;
using transport::cached_tls_type;
using transport::remember_tls_choice;
using transport::TlsType;

TEST(UrlHostTest, KeysAreTheHostThatTheConnectionReaches) {
    const std::pair<std::string, std::string> cases[] = {
        {"wss://u:p@h:443/ws/id?x=1", "h:443"},
        {"wss://h", "h"},
        {"wss://h@", ""},
        {"h:443", "h:443"},
        {"wss://H:8443", "H:8443"},
        {"https://[::1]:3128", "[::1]:3128"},
        // A '@' after the authority never moves the key to another host.
        {"wss://h/a@b/c", "h"},
        {"wss://h?x=@b", "h"},
        {"wss://evil#@bank/x", "evil"},
        {"wss://evil\\@bank/x", "evil"},
        {"WSS://evil\\@bank/x", "evil"},
        {"wss://h#f", "h"},
        // '\' ends the authority of special schemes only.
        {"foo://a\\@b/x", "b"},
    };
    for (const auto& [url, key] : cases) {
        EXPECT_EQ(transport::url_host(url), key) << url;
    }
}

TEST(TlsTypeTest, TextFormsAreTheVariantNames) {
    EXPECT_EQ(transport::tls_type_text(TlsType::Plain), "Plain");
    EXPECT_EQ(transport::tls_type_text(TlsType::NativeTls), "NativeTls");
    EXPECT_EQ(transport::tls_type_text(TlsType::PortableTls), "PortableTls");
}

class TlsCacheTest : public ::testing::Test {
  protected:
    // The caches are shared by the whole process, so they are emptied on both sides of each test;
    // an entry left behind would answer a later lookup of the same host.
    void SetUp() override { transport::reset_tls_caches(); }
    void TearDown() override { transport::reset_tls_caches(); }
    void set_fallback(const std::string& value) { settings.insecure_tls_fallback_option = value; }
    // The settings are passed on every call, so a change made by `set_fallback` counts from the
    // next lookup. Under "Y", 2 means that nothing is remembered for the host.
    std::uint8_t accept(std::string_view url) { return cached_accept_invalid(url, settings); }

    test_support::TestTransportSettings settings;
};

TEST_F(TlsCacheTest, PlainUrlsAreNeverCachedNorLookedUp) {
    set_fallback("Y");
    // This gives the key h a real entry. If either plain URL below were cached, it would overwrite
    // that entry with `PortableTls` and 0, and the last three checks would fail.
    remember_tls_choice("wss://h", TlsType::NativeTls, 1);
    remember_tls_choice("ws://h", TlsType::PortableTls, 0);
    remember_tls_choice("http://h", TlsType::PortableTls, 0);
    for (const char* url : {"ws://h", "http://h"}) {
        EXPECT_EQ(cached_tls_type(url), TlsType::Plain) << url;
        EXPECT_EQ(accept(url), 0) << url;
    }
    // Upper case is not recognised as plain: the key h is looked up.
    EXPECT_EQ(cached_tls_type("WS://h"), TlsType::NativeTls);
    EXPECT_EQ(accept("WS://h"), 1);
    EXPECT_EQ(cached_tls_type("https://h"), TlsType::NativeTls);
}

TEST_F(TlsCacheTest, AcceptValueFollowsTheOptionTheCacheAndTheReset) {
    set_fallback("Y");
    EXPECT_EQ(cached_tls_type("wss://h:1"), std::nullopt);
    EXPECT_EQ(accept("wss://h:1"), 2);
    remember_tls_choice("wss://h:1", TlsType::PortableTls, 1);
    EXPECT_EQ(cached_tls_type("wss://u@h:1/x"), TlsType::PortableTls);
    EXPECT_EQ(accept("wss://h:1"), 1);
    EXPECT_EQ(accept("wss://h"), 2);  // the port is part of the key
    // Only the exact text "Y" turns the option on. With anything else the answer is 0, even for a
    // host that was never remembered, which would give 2 under "Y".
    for (const char* off : {"y", "", "Y ", "Yes", "N"}) {
        set_fallback(off);
        EXPECT_EQ(accept("wss://h:1"), 0) << '"' << off << '"';
        EXPECT_EQ(accept("wss://other"), 0) << '"' << off << '"';
        // The stack choice stays in force whatever the option says.
        EXPECT_EQ(cached_tls_type("wss://h:1"), TlsType::PortableTls);
    }
    // The option must be on again here: while it is off the answer is 0 with or without a reset,
    // so the check would prove nothing.
    set_fallback("Y");
    transport::reset_tls_caches();
    EXPECT_EQ(cached_tls_type("wss://h:1"), std::nullopt);
    EXPECT_EQ(accept("wss://h:1"), 2);
}

TEST_F(TlsCacheTest, RememberingAgainKeepsTheLaterChoiceAndOnlyTheLowBit) {
    set_fallback("Y");
    remember_tls_choice("https://p:443", TlsType::PortableTls, 1);
    // Only the low bit of 2 is kept, so 0 replaces the earlier 1. Stored unmasked, it would read
    // back as 2, the answer for an unknown host.
    remember_tls_choice("https://p:443", TlsType::NativeTls, 2);
    EXPECT_EQ(cached_tls_type("https://p:443"), TlsType::NativeTls);
    EXPECT_EQ(accept("https://p:443"), 0);
}

TEST_F(TlsCacheTest, AnotherHostsFlagNeverReachesTheHostAUrlConnectsTo) {
    set_fallback("Y");
    remember_tls_choice("wss://bank", TlsType::PortableTls, 1);
    // Each of these URLs connects to evil and merely mentions bank after the authority. A lookup
    // that took the text after '@' as the host would return bank's 1.
    for (const char* url : {"wss://evil#@bank/x", "wss://evil\\@bank/x", "wss://evil/a@bank"}) {
        EXPECT_EQ(cached_tls_type(url), std::nullopt) << url;
        EXPECT_EQ(accept(url), 2) << url;
    }
}

}  // namespace
