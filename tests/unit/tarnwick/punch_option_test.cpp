// The punch-option rule: which servers count as public, the rule on its own, and the rule over a
// configuration store as the service answers it.
#include "probes/punch_option.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/store_test.hpp"

namespace {

using tarnwick::probes::get_local_option;
using tarnwick::probes::is_public_server;
using tarnwick::probes::punch_option_value;

// A host name that ends the text counts as public with or without a scheme, and a path after it
// does no harm. A port directly after the host makes the server custom, even 443 on https, and so
// does a longer name that merely contains the domain.
TEST(PunchOption, PublicServers) {
    const struct {
        const char* server;
        bool is_public;
    } cases[] = {
        {"https://rs.corvex.com", true},
        {"https://corvex.com", true},
        {"http://rs.corvex.com/path:21116", true},
        {"rs.corvex.com:21116", false},
        {"rs.corvex.com", true},  // as a text; the current server is never given without a port
        {"https://rs.corvex.com:443", false},
        {"https://corvex.com.example", false},
        {"192.0.2.10:21116", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_public_server(c.server, "corvex.com"), c.is_public) << c.server;
    }
    // Every text ends in the empty text, so with an empty domain a bare suffix check would call
    // each server public; the answer has to be false instead.
    EXPECT_FALSE(is_public_server("https://rs.corvex.com", ""));
}

// A stored value is passed on unchanged unless it is empty. Then the two punch keys give "N" on a
// custom server and stay empty on a public one.
TEST(PunchOption, RuleByKeyAndValue) {
    const char* kPublic = "https://rs.corvex.com";
    const char* kCustom = "192.0.2.10:21116";
    for (const char* key : {"enable-udp-punch", "enable-ipv6-punch"}) {
        EXPECT_EQ(punch_option_value(key, "", kCustom, "corvex.com"), "N");
        EXPECT_EQ(punch_option_value(key, "", kPublic, "corvex.com"), "");
        for (const char* own : {"Y", "N", "x"}) {
            EXPECT_EQ(punch_option_value(key, own, kCustom, "corvex.com"), own);
            EXPECT_EQ(punch_option_value(key, own, kPublic, "corvex.com"), own);
        }
    }
    // Among these are near misses: another case, a cut name, a trailing blank, an extra digit. The
    // key has to match as a whole, so none gets the "N" default.
    for (const char* other :
         {"Enable-udp-punch", "enable-udp", "enable-udp-punch ", "enable-ipv6-punch2", "", "tok"}) {
        EXPECT_EQ(punch_option_value(other, "", kCustom, "corvex.com"), "") << other;
        EXPECT_EQ(punch_option_value(other, "v", kCustom, "corvex.com"), "v") << other;
    }
}

class PunchOptionStore : public test_support::StoreTest {
  protected:
    void use_server_list(const std::string& servers) {
        wmx_common::config::Config2 c;
        c.serial = 4;
        c.options["rendezvous-servers"] = servers;
        store().settings_record().set(c);
    }
};

TEST_F(PunchOptionStore, FreshStoreUsesACustomServer) {
    EXPECT_EQ(store().rendezvous().get_rendezvous_server(), "192.0.2.10:21116");
    EXPECT_EQ(get_local_option(store(), "enable-udp-punch"), "N");
    EXPECT_EQ(get_local_option(store(), "enable-ipv6-punch"), "N");
    EXPECT_EQ(get_local_option(store(), "Enable-udp-punch"), "");
}

TEST_F(PunchOptionStore, APublicServerInUrlFormLeavesTheOptionEmpty) {
    use_server_list("https://rs.corvex.com");
    EXPECT_EQ(get_local_option(store(), "enable-udp-punch"), "");
    EXPECT_EQ(get_local_option(store(), "enable-ipv6-punch"), "");
    // Without a scheme the current server carries a port, and a form such as rs.corvex.com:21116
    // is not public, so the answer turns from empty to "N".
    use_server_list("rs.corvex.com");
    EXPECT_EQ(get_local_option(store(), "enable-udp-punch"), "N");
}

// The server is still the custom one here, so "Y" replaces an "N", which the second key, left
// unset, still gets.
TEST_F(PunchOptionStore, AStoredValueWins) {
    store().options().set_local_option("enable-udp-punch", "Y");
    store().options().set_local_option("other", "v");
    EXPECT_EQ(get_local_option(store(), "enable-udp-punch"), "Y");
    EXPECT_EQ(get_local_option(store(), "enable-ipv6-punch"), "N");
    EXPECT_EQ(get_local_option(store(), "other"), "v");
}

}  // namespace
