// The server list, the current server, the choice of the fastest server by latency, and the
// NAT type and serial setters that must not write an unchanged value.
#include <gtest/gtest.h>

#include "platform/log.hpp"
#include "settings_test_support.hpp"

namespace {

using platform::log::ScopedCapture;
using wmx_common::config::Config2;
using List = std::vector<std::string>;

// The expected built-in list, in order: the first entry is the one used when no stored server
// applies. It must change together with the list it is compared with.
const List kBuiltin = {"192.0.2.10", "198.51.100.10", "203.0.113.10"};

class RendezvousTest : public test_support::SettingsTest {
  protected:
    // The reference is fetched through store() on each call, so no test keeps one across the
    // restart in start_with.
    wmx_common::config::RendezvousServers& servers() { return store().rendezvous(); }
    // Restarts, then replaces the whole record, so nothing set by an earlier row of a table
    // carries over into the next. An empty servers_option leaves the key out instead of storing an
    // empty text.
    void start_with(std::int32_t serial, const std::string& servers_option,
                    const std::string& stored_server = "") {
        restart();
        Config2 c;
        c.serial = serial;
        c.rendezvous_server = stored_server;
        if (!servers_option.empty()) {
            c.options["rendezvous-servers"] = servers_option;
        }
        c.options["custom-rendezvous-server"] = "custom.example";  // never decides
        settings().set(c);
    }
};

TEST_F(RendezvousTest, ServerListEntriesKeepPiecesWithADotUntrimmed) {
    using wmx_common::config::server_list_entries;
    EXPECT_EQ(server_list_entries(""), List{});
    // The pieces "e" and "" have no dot and are dropped, while the spaces around " c.d " stay.
    EXPECT_EQ(server_list_entries("a.b, c.d ,e,,f.g"), (List{"a.b", " c.d ", "f.g"}));
    EXPECT_EQ(server_list_entries("abc"), List{});
}

TEST_F(RendezvousTest, TheStoredListCountsOnlyOnceTheSerialIsAboveThree) {
    struct Case {
        std::int32_t serial;
        std::string option;
        List want;
    };
    // At serial 3 a filled option is still ignored; at 4 it replaces the built-in list. "abc,def"
    // has no piece with a dot, so the list would be empty and the built-in one is used again.
    const std::vector<Case> cases = {
        {3, "a.example,b.example", kBuiltin},
        {-5, "a.example", kBuiltin},
        {4, "a.example, b.example", {"a.example", " b.example"}},
        {4, "abc,def", kBuiltin},
        {4, "", kBuiltin},
    };
    for (const auto& c : cases) {
        start_with(c.serial, c.option);
        EXPECT_EQ(servers().get_rendezvous_servers(), c.want) << c.serial << " " << c.option;
    }
}

TEST_F(RendezvousTest, SerialReadsNeverBelowThree) {
    // A stored value below 3 is raised to 3 on reading, and higher ones pass unchanged.
    for (const auto& [stored, want] :
         std::vector<std::pair<int, int>>{{0, 3}, {-5, 3}, {3, 3}, {4, 4}, {7, 7}}) {
        start_with(stored, "");
        EXPECT_EQ(servers().get_serial(), want) << stored;
    }
}

TEST_F(RendezvousTest, CurrentServerFollowsTheListAndGetsThePort) {
    struct Case {
        std::int32_t serial;
        std::string option;
        std::string stored;
        std::string want;
    };
    // A stored server is used if it is in the list, or if the list has a single entry, even a
    // different one. Otherwise the first entry is taken. The port is added to a plain host name,
    // but not to "only.example:1234", nor to an IPv6 address, whose colons are part of the
    // address.
    const std::vector<Case> cases = {
        {0, "", "", "192.0.2.10:21116"},
        {0, "", "198.51.100.10", "198.51.100.10:21116"},
        {0, "", "elsewhere.example", "192.0.2.10:21116"},  // not in a list of several
        {4, "only.example", "elsewhere.example", "elsewhere.example:21116"},
        {4, "only.example", "", "only.example:21116"},
        {4, "only.example:1234", "", "only.example:1234"},
        {4, "only.example", "2001:db8::1", "2001:db8::1"},
    };
    for (const auto& c : cases) {
        start_with(c.serial, c.option, c.stored);
        EXPECT_EQ(servers().get_rendezvous_server(), c.want) << c.option << " " << c.stored;
    }
}

TEST_F(RendezvousTest, TheFastestReachedServerBecomesTheStoredServer) {
    start_with(0, "", "198.51.100.10");
    // start_with has already written a record, so the later checks count from here and not from
    // zero.
    const int before = stores();
    servers().update_server_latency("192.0.2.10", -1);
    servers().update_server_latency("203.0.113.10", 0);
    EXPECT_EQ(settings().get_field(&Config2::rendezvous_server), "198.51.100.10");
    EXPECT_EQ(stores(), before);
    // The latencies held are -1 and 0, and the state is 0. Below, 200 and 300 give 300, so the
    // slower server sets the state while the faster one is stored.
    EXPECT_EQ(servers().get_online_state(), 0);

    ScopedCapture capture;
    // With 300 this server is the one reached and gets stored. The 200 that follows beats it and
    // causes the second write; repeating 200 changes nothing, hence before + 2.
    servers().update_server_latency("203.0.113.10", 300);
    servers().update_server_latency("192.0.2.10", 200);
    servers().update_server_latency("192.0.2.10", 200);
    EXPECT_EQ(settings().get_field(&Config2::rendezvous_server), "192.0.2.10");
    EXPECT_EQ(file_record().rendezvous_server, "192.0.2.10");
    EXPECT_EQ(stores(), before + 2);
    EXPECT_TRUE(capture->contains("Update rendezvous_server in config to 192.0.2.10"));
    // The log lists the servers by address and not in the order in which they reported.
    EXPECT_TRUE(capture->contains("{\"192.0.2.10\": 200, \"203.0.113.10\": 300}"));
    EXPECT_EQ(servers().get_online_state(), 300);

    servers().reset_server_latencies();
    EXPECT_EQ(servers().get_online_state(), 0);
    // Clearing the latencies leaves the stored choice in place.
    EXPECT_EQ(servers().get_rendezvous_server(), "192.0.2.10:21116");
}

// Two of the three built-in servers report here, so a server without a result does not keep the
// state from being -1.
TEST_F(RendezvousTest, OnlineStateIsMinusOneWhenEveryServerFailed) {
    servers().update_server_latency("192.0.2.10", -1);
    servers().update_server_latency("198.51.100.10", -1);
    EXPECT_EQ(servers().get_online_state(), -1);
    EXPECT_EQ(stores(), 0);
}

TEST_F(RendezvousTest, NatTypeAndSerialWriteOnlyAChange) {
    // Both values equal the defaults, so neither call writes. Serial 0 is compared as stored, not
    // as the 3 that get_serial would return.
    servers().set_nat_type(0);
    servers().set_serial(0);
    EXPECT_EQ(stores(), 0);
    servers().set_nat_type(2);
    servers().set_serial(9);
    EXPECT_EQ(stores(), 2);
    EXPECT_EQ(servers().get_nat_type(), 2);
    EXPECT_EQ(file_record().serial, 9);
}

}  // namespace
