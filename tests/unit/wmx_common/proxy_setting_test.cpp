// The proxy layers (enforced, stored, default) and which stores of a proxy write the file.
#include <gtest/gtest.h>

#include "settings_test_support.hpp"

namespace {

using wmx_common::config::Config2;
using wmx_common::config::Socks5Server;
using wmx_common::config::StringMap;
using Socks = std::optional<Socks5Server>;

// All three keys are set, so the same map can serve as direct input for the parser and as a
// complete default layer in the tables below.
const StringMap kFullProxy = {
    {"proxy-url", "10.0.0.1:1080"}, {"proxy-username", "u"}, {"proxy-password", "p"}};

class ProxyTest : public test_support::SettingsTest {
  protected:
    wmx_common::config::ProxySetting& proxy() { return store().proxy(); }
    // Restarts first, then fills the three layers. The stored layer goes in as a whole Config2
    // with just socks assigned, which may itself write the file, so callers counting stores must
    // read the counter after this call.
    void start_with(const StringMap& overrides, const StringMap& defaults, const Socks& stored) {
        restart();
        maps().override_settings.replace(overrides);
        maps().default_settings.replace(defaults);
        Config2 c;
        c.socks = stored;
        settings().set(c);
    }
};

// The presence of proxy-url decides, not its value: a user name and password without it give no
// proxy at all.
TEST_F(ProxyTest, SocksFromSettingsNeedsTheAddressKey) {
    using wmx_common::config::socks_from_settings;
    EXPECT_EQ(socks_from_settings({}), std::nullopt);
    EXPECT_EQ(socks_from_settings({{"proxy-username", "u"}, {"proxy-password", "p"}}),
              std::nullopt);
    // An empty address is still a record, distinct from nullopt, and the two absent keys become
    // empty strings.
    EXPECT_EQ(socks_from_settings({{"proxy-url", ""}}), (Socks5Server{"", "", ""}));
    EXPECT_EQ(socks_from_settings(kFullProxy), (Socks5Server{"10.0.0.1:1080", "u", "p"}));
}

TEST_F(ProxyTest, TheEnforcedProxyWinsThenTheStoredThenTheDefault) {
    const Socks5Server stored{"stored:1", "su", "sp"};
    struct Case {
        std::string name;
        StringMap overrides;
        StringMap defaults;
        Socks stored;
        Socks want;
    };
    // Layers are taken whole and never merged: in "enforced" the user and password come out empty
    // although the stored record has su and sp. In "stored" the override lacks proxy-url, so that
    // layer gives nothing and its user name "ou" is ignored.
    const std::vector<Case> cases = {
        {"nothing", {}, {}, std::nullopt, std::nullopt},
        {"enforced", {{"proxy-url", "o:1"}}, kFullProxy, stored, Socks5Server{"o:1", "", ""}},
        {"enforced empty address", {{"proxy-url", ""}}, {}, stored, Socks5Server{}},
        {"stored", {{"proxy-username", "ou"}}, kFullProxy, stored, stored},
        {"default", {}, kFullProxy, std::nullopt, Socks5Server{"10.0.0.1:1080", "u", "p"}},
        {"default empty address", {}, {{"proxy-url", ""}}, std::nullopt, Socks5Server{}},
        {"default without address", {}, {{"proxy-password", "p"}}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        start_with(c.overrides, c.defaults, c.stored);
        EXPECT_EQ(proxy().get_socks(), c.want) << c.name;
    }
}

TEST_F(ProxyTest, SetSocksWritesOnlyAStoredChange) {
    const Socks5Server a{"a:1", "u", "p"};
    const Socks5Server b{"b:1", "u", "p"};
    const Socks5Server as_default{"10.0.0.1:1080", "u", "p"};
    struct Case {
        std::string name;
        StringMap overrides;
        StringMap defaults;
        Socks stored;
        Socks value;
        Socks want_stored;
        int want_stores;
    };
    // With nothing stored, setting the default's own value writes nothing, but over a stored
    // record it is written as an explicit choice. A default without user and password does not
    // equal a record with empty ones, so that record is stored, even though parsing the default
    // would give the same record.
    const std::vector<Case> cases = {
        {"enforced", {{"proxy-url", "o:1"}}, {}, a, b, a, 0},
        {"none while none", {}, {}, std::nullopt, std::nullopt, std::nullopt, 0},
        {"none clears", {}, {}, a, std::nullopt, std::nullopt, 1},
        {"same record", {}, {}, a, a, a, 0},
        {"other record", {}, {}, a, b, b, 1},
        {"first record", {}, {}, std::nullopt, a, a, 1},
        {"equal to the default", {}, kFullProxy, std::nullopt, as_default, std::nullopt, 0},
        {"default lacks user and password",
         {},
         {{"proxy-url", "10.0.0.1:1080"}},
         std::nullopt,
         Socks5Server{"10.0.0.1:1080", "", ""},
         Socks5Server{"10.0.0.1:1080", "", ""},
         1},
        {"stored replaced by the default", {}, kFullProxy, a, as_default, as_default, 1},
    };
    for (const auto& c : cases) {
        start_with(c.overrides, c.defaults, c.stored);
        const int before = stores();
        proxy().set_socks(c.value);
        // Reads the stored field directly, since get_socks() would answer from the enforced or
        // default layer and hide what was kept.
        EXPECT_EQ(settings().get_field(&Config2::socks), c.want_stored) << c.name;
        EXPECT_EQ(stores() - before, c.want_stores) << c.name;
    }
}

TEST_F(ProxyTest, AStoredProxyComesBackWithItsPasswordAfterARestart) {
    proxy().set_socks(Socks5Server{"127.0.0.1:1080", "user", "secret"});
    // The file must hold the sealed password, while get_socks() after the restart must return the
    // plain one.
    EXPECT_EQ(file_record().socks->password, sealed("secret"));
    restart();
    EXPECT_EQ(proxy().get_socks(), (Socks5Server{"127.0.0.1:1080", "user", "secret"}));
}

}  // namespace
