// The transport's settings over the configuration store: each value comes from its own key
// through the store's layers, the proxy record keeps its fields, and every read sees the store
// as it is at that moment.
#include "common/transport_settings.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/store_test.hpp"
#include "transport/endpoint.hpp"
#include "transport/tls/tls.hpp"
#include "wmx_common/config/config_store.hpp"

namespace {

using tarnwick::common::StoreTransportSettings;
using transport::ProxyRecord;
using wmx_common::config::Config2;
using wmx_common::config::Socks5Server;
using wmx_common::config::StringMap;

class TransportSettingsTest : public test_support::StoreTest {
  protected:
    // A fresh store with these option maps and this stored record.
    void start_with(const StringMap& overrides, const StringMap& defaults, const Config2& stored) {
        restart();
        store().settings().override_settings.replace(overrides);
        store().settings().default_settings.replace(defaults);
        store().settings_record().set(stored);
    }
};

TEST_F(TransportSettingsTest, TheProxyIsTheStoresProxySettingWithItsFields) {
    const StringMap full = {
        {"proxy-url", "socks5://d:1080"}, {"proxy-username", "du"}, {"proxy-password", "dp"}};
    Config2 stored;
    stored.socks = Socks5Server{"http://s:3128", "su", "sp"};
    struct Case {
        std::string name;
        StringMap overrides;
        StringMap defaults;
        Config2 stored;
        std::optional<ProxyRecord> want;
    };
    const std::vector<Case> cases = {
        {"none", {}, {}, Config2{}, std::nullopt},
        {"enforced",
         {{"proxy-url", "o:1"}, {"proxy-username", "ou"}},
         full,
         stored,
         ProxyRecord{"o:1", "ou", ""}},
        {"stored", {}, full, stored, ProxyRecord{"http://s:3128", "su", "sp"}},
        {"default", {}, full, Config2{}, ProxyRecord{"socks5://d:1080", "du", "dp"}},
        {"empty default address", {}, {{"proxy-url", ""}}, Config2{}, ProxyRecord{}},
    };
    for (const auto& c : cases) {
        start_with(c.overrides, c.defaults, c.stored);
        StoreTransportSettings settings(store());
        EXPECT_EQ(settings.proxy(), c.want) << c.name;
    }
}

TEST_F(TransportSettingsTest, EachOptionComesFromItsOwnKeyThroughTheLayers) {
    // Every key holds a value of its own in each layer, so a value read under another key, or
    // from a layer below the one that wins, shows.
    start_with({{"allow-websocket", "override-ws"}},
               {{"allow-websocket", "default-ws"},
                {"allow-insecure-tls-fallback", "default-tls"},
                {"api-server", "default-api"}},
               Config2{});
    store().options().set_option("allow-insecure-tls-fallback", "stored-tls");
    StoreTransportSettings settings(store());
    EXPECT_EQ(settings.allow_websocket(), "override-ws");
    EXPECT_EQ(settings.allow_insecure_tls_fallback(), "stored-tls");
    // The built-in table fixes "api-server" above every map.
    EXPECT_EQ(settings.api_server(), "https://api.corvex.com");

    // Read again at every call: a later store shows through the same settings.
    store().options().set_option("allow-insecure-tls-fallback", "later-tls");
    EXPECT_EQ(settings.allow_insecure_tls_fallback(), "later-tls");

    start_with({}, {{"allow-websocket", "default-ws"}}, Config2{});
    StoreTransportSettings fresh(store());
    EXPECT_EQ(fresh.allow_websocket(), "default-ws");
    EXPECT_EQ(fresh.allow_insecure_tls_fallback(), "");
}

TEST_F(TransportSettingsTest, TheRendezvousServerIsTheStoresCurrentOneWithItsPort) {
    StoreTransportSettings settings(store());
    // A fresh store's current server is the first built-in one, given the default port.
    EXPECT_EQ(settings.rendezvous_server(), "192.0.2.10:21116");
    // The stored current server is taken while the list holds it, and given the port.
    Config2 stored;
    stored.rendezvous_server = "198.51.100.10";
    store().settings_record().set(stored);
    EXPECT_EQ(settings.rendezvous_server(), "198.51.100.10:21116");
    stored.rendezvous_server = "203.0.113.10:30000";
    store().settings_record().set(stored);
    EXPECT_EQ(settings.rendezvous_server(), "192.0.2.10:21116");
}

TEST_F(TransportSettingsTest, TheWebsocketMappingReadsTheStoreOnEveryCall) {
    StoreTransportSettings s(store());
    using transport::map_websocket_endpoint;
    EXPECT_EQ(map_websocket_endpoint(s, "relay:21117"), "relay:21117");
    store().options().set_option("allow-websocket", "Y");
    // "api-server" is built in as an https URL, and the fresh store's server has port 21116.
    EXPECT_EQ(map_websocket_endpoint(s, "relay:21117"), "wss://relay/ws/relay");
    EXPECT_EQ(map_websocket_endpoint(s, "192.0.2.10:21115"), "ws://192.0.2.10:21118");
    store().options().set_option("custom-rendezvous-server", "rs.example:30000");  // built-in: ""
    EXPECT_EQ(map_websocket_endpoint(s, "192.0.2.10:29999"), "ws://192.0.2.10:30001");
    store().options().set_option("allow-websocket", "N");
    EXPECT_EQ(map_websocket_endpoint(s, "relay:21117"), "relay:21117");
}

TEST_F(TransportSettingsTest, TheTlsAcceptFlagFollowsTheStoredFallbackOption) {
    transport::reset_tls_caches();
    StoreTransportSettings settings(store());
    EXPECT_EQ(transport::cached_accept_invalid("wss://h:1", settings), 0);
    store().options().set_option("allow-insecure-tls-fallback", "Y");
    EXPECT_EQ(transport::cached_accept_invalid("wss://h:1", settings), 2);
    store().options().set_option("allow-insecure-tls-fallback", "N");
    EXPECT_EQ(transport::cached_accept_invalid("wss://h:1", settings), 0);
}

}  // namespace
