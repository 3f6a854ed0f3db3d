// The NAT-type test over a scripted network: one attempt (servers, request bytes, the local
// address, the decision), the message reader, the server-list update and its bounds, and the
// thread body with its retry waits, its short cut and its flag, and a test thread that cannot
// be created.
#include "probes/nat_type.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "platform/log.hpp"
#include "probe_fakes.hpp"
#include "probes/probe_thread.hpp"
#include "support/io_run.hpp"
#include "support/store_test.hpp"
#include "wmx_common/config/config_store.hpp"

namespace {

using namespace probe_test;
using tarnwick::probes::NatTest;
using tarnwick::probes::NatTestSeams;
using wmx_common::config::Config2;

// Completes without suspending. The fake query does its work before it returns this, so the code
// that awaits it goes straight on.
asio::awaitable<void> nothing() {
    co_return;
}

// Fixture that replaces the four seams of NatTest: connections come from scripts, the settings
// query is counted, waits are recorded instead of slept, and time is a manual clock.
class NatTypeTest : public test_support::StoreTest {
  protected:
    // The network and the NatTest built in nat() share this clock, so a delay written in a script
    // shows up as elapsed time in the test's log line.
    NatTypeTest() : net(&clock) {}

    // A test whose waits are recorded; the `stop_after`-th wait ends it.
    NatTest& nat(std::size_t stop_after = 100) {
        // Built on the first call and kept, so `stop_after` counts only while `nat_` is empty.
        // After nat(10), a plain nat() returns the same object, still ending at the tenth wait.
        if (!nat_) {
            NatTestSeams seams;
            seams.connect = net.connect();
            seams.query_socks_ws = [this] {
                // Counted before the hook runs, so a hook sees 1 during the first query. The hook
                // is tested first because calling an empty std::function throws.
                ++queries;
                if (query) {
                    query();
                }
                return nothing();
            };
            seams.sleep = [this, stop_after](std::chrono::seconds delay) {
                waits.push_back(delay.count());
                // The wait just recorded is included in the size: with `stop_after` 1 the first
                // wait gives 1 < 1, which is false and ends the retries.
                return waits.size() < stop_after;
            };
            seams.clock = &clock;
            nat_.emplace(store(), std::move(seams));
        }
        return *nat_;
    }

    // Runs a single attempt outside the thread body. Each call has its own io_context, so nothing
    // queued by one attempt reaches the next one in the same test.
    platform::Result<bool> once() {
        asio::io_context ctx;
        return test_support::run_until_done(ctx, nat().test_nat_type_once());
    }

    std::int32_t stored_serial() { return store().settings_record().get_field(&Config2::serial); }

    test_support::ManualClock clock;
    FakeNetwork net;
    int queries = 0;
    // Optional hook run inside the fake query. Tests use it to change settings, to re-enter the
    // thread body or to throw.
    std::function<void()> query;
    // The length in seconds of each requested wait, in order, including the one that ended the
    // test.
    std::vector<std::int64_t> waits;
    std::optional<NatTest> nat_;
};

TEST_F(NatTypeTest, DecidesFromTheTwoReportedPorts) {
    // Both ports must be positive for a decision. 40000 twice gives type 1 and 40000 with 40002
    // gives type 2, while a 0 or a -3 on either side is undecided: false without an error, and no
    // type stored.
    const struct {
        std::int32_t port_a;
        std::int32_t port_b;
        bool decided;
        std::int32_t nat_type;
    } cases[] = {
        {40000, 40000, true, 1},  // equal ports: ASYMMETRIC
        {40000, 40002, true, 2},
        {0, 40000, false, 0},
        {40000, -3, false, 0},
    };
    for (const auto& c : cases) {
        // Dropped before the restart, so that the next nat() builds its object from the store of
        // this row.
        nat_.reset();
        restart();
        net.calls.clear();
        // Without this, the type 2 stored by the second row could still be there in the last two
        // rows, which expect 0.
        store().rendezvous().set_nat_type(0);
        // As used in these tests, a script holds a connect error, a send error, the frames the
        // server delivers and the time taken. One script serves one connection.
        net.scripts = {Script{{}, {}, {reply_frame(c.port_a)}, {}},
                       Script{{}, {}, {reply_frame(c.port_b)}, {}}};
        const auto decided = once();
        ASSERT_TRUE(decided.ok()) << decided.error().text;
        EXPECT_EQ(*decided, c.decided) << c.port_a << " " << c.port_b;
        EXPECT_EQ(store().rendezvous().get_nat_type(), c.nat_type) << c.port_a << " " << c.port_b;
        // A useless port from the first server does not stop the probing. Only a missing or
        // unreadable answer does, as StopsProbingAfterASilentOrUnreadableFirstServer shows.
        EXPECT_EQ(net.calls.size(), 2u);
    }
}

TEST_F(NatTypeTest, ProbesTheServerAndThePortBelowFromOneLocalAddress) {
    platform::log::ScopedCapture logs;
    // The delays add up to the time in the log line: 250.4 ms and 600 ms give 850.4 ms, which also
    // checks that the fraction is kept.
    net.scripts = {Script{{}, {}, {reply_frame(40000)}, std::chrono::microseconds(250'400)},
                   Script{{}, {}, {reply_frame(40000)}, std::chrono::milliseconds(600)}};
    ASSERT_TRUE(*once());

    ASSERT_EQ(net.calls.size(), 2u);
    EXPECT_EQ(net.calls[0].target, "192.0.2.10:21116");
    EXPECT_EQ(net.calls[1].target, "192.0.2.10:21115");
    // The first connection leaves the local address open, and the second must reuse the one it
    // got. The two reported ports can only be compared when both connections leave from the same
    // source.
    EXPECT_FALSE(net.calls[0].local.has_value());
    EXPECT_EQ(net.calls[1].local, net.first_local);
    for (const auto& call : net.calls) {
        EXPECT_EQ(call.timeout_ms, 18'000u);
        EXPECT_EQ(call.read_timeouts, std::vector<std::uint64_t>{18'000});
        ASSERT_EQ(call.sent.size(), 1u);
        // NatProbeRequest (field 20) with the serial 3 of a fresh store.
        const auto bytes = call.sent[0].encode();
        // The key of field 20 with a length-delimited value is 20 * 8 + 2 = 162, written as the
        // varint A2 01. Then come the length 2, the key 08 of field 1 and the serial 3.
        EXPECT_EQ(*bytes, (std::vector<std::uint8_t>{0xA2, 0x01, 0x02, 0x08, 0x03}));
    }
    EXPECT_EQ(store().options().get_option("local-ip-addr"), "192.0.2.77");
    EXPECT_TRUE(logs->contains("Testing nat ..."));
    EXPECT_TRUE(logs->contains("Got nat response from 192.0.2.10:21116: port=40000"));
    EXPECT_TRUE(logs->contains("Got nat response from 192.0.2.10:21115: port=40000"));
    EXPECT_TRUE(logs->contains("Tested nat type: ASYMMETRIC in 850.4ms"));
}

TEST_F(NatTypeTest, SendsTheStoredSerial) {
    // Differs from the 3 of a fresh store, so a request with a fixed serial would fail here.
    store().rendezvous().set_serial(9);
    net.scripts = {Script{{}, {}, {reply_frame(1)}, {}}, Script{{}, {}, {reply_frame(1)}, {}}};
    ASSERT_TRUE(*once());
    EXPECT_EQ(net.calls[0].sent[0].get_if<rp::NatProbeRequest>()->serial, 9);
}

TEST_F(NatTypeTest, StoresTheLocalAddressInItsPlainTextForm) {
    asio::ip::address_v6 scoped = asio::ip::make_address_v6("fe80::1");
    scoped.scope_id(1);
    const std::vector<std::pair<asio::ip::address, std::string>> cases = {
        {asio::ip::make_address("192.0.2.77"), "192.0.2.77"},
        {asio::ip::make_address("2001:db8::5"), "2001:db8::5"},
        {scoped, "fe80::1"},
        {asio::ip::make_address("::ffff:192.0.2.1"), "::ffff:192.0.2.1"},
    };
    for (const auto& [address, text] : cases) {
        net.first_local = tcp::endpoint(address, 40000);
        net.scripts = {Script{{}, {}, {}, {}}};
        ASSERT_TRUE(once().ok());
        EXPECT_EQ(store().options().get_option("local-ip-addr"), text);
    }
}

TEST_F(NatTypeTest, StopsProbingAfterASilentOrUnreadableFirstServer) {
    const std::vector<std::vector<transport::FrameResult>> silences = {
        {},
        {case25_frame(), case25_frame(), reply_frame(5)},
        {std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>{0xff, 0xff})},
        {platform::Error{"reset"}},
    };
    for (const auto& frames : silences) {
        net.calls.clear();
        net.scripts = {Script{{}, {}, frames, {}}, Script{{}, {}, {reply_frame(5)}, {}}};
        const auto decided = once();
        ASSERT_TRUE(decided.ok());
        EXPECT_FALSE(*decided);
        EXPECT_EQ(net.calls.size(), 1u) << "B must not be tried";
        EXPECT_LE(net.calls[0].read_timeouts.size(), 2u);
    }
}

TEST_F(NatTypeTest, PassesOverOneCase25AndIgnoresOtherMessages) {
    rp::RendezvousMessage other;
    // A readable message of the wrong kind from A yields no port but still lets B be probed. B's
    // reply comes after one case 25 and so takes two reads, and its port 7 alone decides nothing.
    other.set(rp::NatProbeRequest{4, {}});
    net.scripts = {Script{{}, {}, {frame_of(other)}, {}},
                   Script{{}, {}, {case25_frame(), reply_frame(7)}, {}}};
    EXPECT_FALSE(*once());
    ASSERT_EQ(net.calls.size(), 2u);  // B still probed, from A's address
    EXPECT_EQ(net.calls[1].local, net.first_local);
    EXPECT_EQ(net.calls[1].read_timeouts.size(), 2u);
    EXPECT_EQ(store().rendezvous().get_nat_type(), 0);
}

TEST_F(NatTypeTest, AConnectOrSendErrorEndsTheAttemptWithIt) {
    net.scripts = {Script{"Network is unreachable (os error 101)", {}, {}, {}}};
    auto failed = once();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().text, "Network is unreachable (os error 101)");

    // A has already reported a usable port here, yet B's refusal makes the whole attempt an error
    // and no type is stored.
    net.scripts = {Script{{}, {}, {reply_frame(40000)}, {}},
                   Script{"Connection refused (os error 111)", {}, {}, {}}};
    failed = once();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().text, "Connection refused (os error 111)");

    // The scripted reply must not be used once the send has failed.
    net.scripts = {Script{{}, "Broken pipe (os error 32)", {reply_frame(1)}, {}}};
    failed = once();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().text, "Broken pipe (os error 32)");
    EXPECT_EQ(store().rendezvous().get_nat_type(), 0);
}

TEST_F(NatTypeTest, StoresTheServerListOfAReplyWhetherOrNotTheAttemptDecides) {
    // Only A has a script, so the connection to B is refused and the attempt fails. The list from
    // A's reply must be stored all the same, joined with commas and together with its serial.
    net.scripts = {
        Script{{}, {}, {reply_frame(40000, rp::ServerListUpdate{7, {"a:1", "b:2"}, {}})}, {}}};
    EXPECT_FALSE(once().ok());  // B gets no script: refused
    EXPECT_EQ(store().options().get_option("rendezvous-servers"), "a:1,b:2");
    EXPECT_EQ(stored_serial(), 7);

    // An update with no servers is still an update: it empties the option and sets the serial to
    // 0. The reply further down carries no update at all and must leave the stored list alone.
    net.scripts = {Script{{}, {}, {reply_frame(1, rp::ServerListUpdate{0, {}, {}})}, {}}};
    (void)once();
    EXPECT_EQ(store().options().get_option("rendezvous-servers"), "");
    EXPECT_EQ(stored_serial(), 0);

    net.scripts = {Script{{}, {}, {reply_frame(1)}, {}}};
    store().options().set_option("rendezvous-servers", "kept.example");
    (void)once();
    EXPECT_EQ(store().options().get_option("rendezvous-servers"), "kept.example");
}

TEST_F(NatTypeTest, IgnoresAServerListOutsideTheBounds) {
    platform::log::ScopedCapture logs;
    store().rendezvous().set_serial(5);
    store().options().set_option("rendezvous-servers", "kept.example");
    // One bad entry refuses the whole update: the valid "a:1" is not stored and the serial stays 5
    // instead of becoming 9. Entries are numbered from 1 in the message, so the bad one is server
    // 2.
    net.scripts = {
        Script{{}, {}, {reply_frame(1, rp::ServerListUpdate{9, {"a:1", "b\n:2"}, {}})}, {}}};
    (void)once();
    EXPECT_EQ(store().options().get_option("rendezvous-servers"), "kept.example");
    EXPECT_EQ(stored_serial(), 5);
    EXPECT_TRUE(logs->contains("Ignoring server list update: server 2 holds a control character"));
}

TEST(ServerListBounds, Table) {
    const std::string longest(255, 'x');
    const struct {
        std::vector<std::string> servers;
        const char* error;  // nullptr: accepted
    } cases[] = {
        {{}, nullptr},
        {{"rdv.example:21116", "https://rdv.example/ws", "r\xc3\xa9seau.example", longest},
         nullptr},
        {{std::vector<std::string>(64, "a")}, nullptr},
        {{std::vector<std::string>(65, "a")}, "65 servers, more than 64"},
        {{"a", ""}, "server 2 is empty"},
        {{longest + "x"}, "server 1 has 256 bytes, more than 255"},
        {{"a,b"}, "server 1 holds a ','"},
        {{"a\tb"}, "server 1 holds a control character"},
        {{"a\x7f"}, "server 1 holds a control character"},
        {{"a\xc2\x85"}, "server 1 holds a control character"},
        {{std::string("a\0b", 3)}, "server 1 holds a control character"},
    };
    for (const auto& c : cases) {
        const auto checked =
            tarnwick::probes::check_server_update(rp::ServerListUpdate{1, c.servers, {}});
        if (c.error == nullptr) {
            EXPECT_TRUE(checked.ok()) << checked.error().text;
        } else {
            ASSERT_FALSE(checked.ok()) << c.error;
            EXPECT_EQ(checked.error().text, c.error);
        }
    }
}

TEST_F(NatTypeTest, WaitsLongerAfterEveryFailureWhileNoTypeIsStored) {
    platform::log::ScopedCapture logs;
    nat(10).run_nat_test_thread();
    // With no scripts every connection is refused. Each wait is twice the last plus one, up to
    // 300: after 255 comes 511, cut to 300. The tenth wait ends the test, so there are ten
    // attempts, but the settings are queried only once.
    EXPECT_EQ(waits, (std::vector<std::int64_t>{1, 3, 7, 15, 31, 63, 127, 255, 300, 300}));
    EXPECT_EQ(net.calls.size(), 10u);
    EXPECT_EQ(logs->count("test nat: Connection refused (os error 111)"), 10u);
    EXPECT_EQ(queries, 1);
    EXPECT_FALSE(nat().is_testing_nat());
}

TEST_F(NatTypeTest, MakesOneAttemptWhenATypeIsStored) {
    platform::log::ScopedCapture logs;
    // A known type makes a failure final: the thread body ends after one refused attempt without
    // asking for a wait, and the stored 1 survives.
    store().rendezvous().set_nat_type(1);
    nat().run_nat_test_thread();
    EXPECT_TRUE(waits.empty());
    EXPECT_EQ(net.calls.size(), 1u);
    EXPECT_EQ(logs->count("test nat: Connection refused (os error 111)"), 1u);
    EXPECT_EQ(store().rendezvous().get_nat_type(), 1);
    EXPECT_FALSE(nat().is_testing_nat());

    // An undecided attempt ends the test the same way, without an error line.
    net.calls.clear();
    // This server accepts and stays silent. The line count below stays at 1, which shows that only
    // an error is logged.
    net.scripts = {Script{{}, {}, {}, {}}};
    nat().run_nat_test_thread();
    EXPECT_EQ(net.calls.size(), 1u);
    EXPECT_EQ(logs->count("test nat: Connection refused (os error 111)"), 1u);
}

TEST_F(NatTypeTest, EndsWhenAnAttemptDecides) {
    // The first two attempts use one script each, a failed connect and a silent A, and the third
    // uses the last two. An undecided attempt lengthens the wait just as an error does, hence 1
    // and then 3.
    net.scripts = {Script{"Network is unreachable (os error 101)", {}, {}, {}},
                   Script{{}, {}, {}, {}}, Script{{}, {}, {reply_frame(40000)}, {}},
                   Script{{}, {}, {reply_frame(40002)}, {}}};
    nat().run_nat_test_thread();
    EXPECT_EQ(waits, (std::vector<std::int64_t>{1, 3}));
    EXPECT_EQ(store().rendezvous().get_nat_type(), 2);
    EXPECT_FALSE(nat().is_testing_nat());
}

TEST_F(NatTypeTest, ThroughAProxyOrOverWebSocketStoresSymmetricWithoutConnecting) {
    const struct {
        const char* proxy;
        const char* allow_websocket;
        bool short_cut;
    } cases[] = {
        {"socks5://127.0.0.1:1080", "", true},
        {"", "Y", true},
        {"", "y", false},
        {"", "YES", false},
    };
    for (const auto& c : cases) {
        nat_.reset();
        restart();
        net.calls.clear();
        queries = 0;
        store().rendezvous().set_nat_type(0);
        // The IPC query is where the settings arrive.
        query = [&] {
            if (*c.proxy != '\0') {
                store().proxy().set_socks(wmx_common::config::Socks5Server{c.proxy, "", ""});
            } else {
                store().proxy().set_socks(std::nullopt);
            }
            store().options().set_option("allow-websocket", c.allow_websocket);
        };
        // Rows without the short cut run into a refused connection, and the first wait then ends
        // them. Only the exact text "Y" counts as WebSocket on.
        nat(1).run_nat_test_thread();
        EXPECT_EQ(queries, 1);
        EXPECT_EQ(net.calls.empty(), c.short_cut) << c.proxy << " " << c.allow_websocket;
        EXPECT_EQ(store().rendezvous().get_nat_type(), c.short_cut ? 2 : 0);
        EXPECT_FALSE(nat().is_testing_nat());
    }
}

TEST_F(NatTypeTest, ASecondThreadReturnsAtOnceWhileOneRuns) {
    bool inner_ran_query = false;
    query = [&] {
        // Limits the re-entry to the first query. If the inner call did run a query, the hook
        // would otherwise call itself without end instead of failing the test.
        if (queries == 1) {
            EXPECT_TRUE(nat().is_testing_nat());
            nat().run_nat_test_thread();  // returns at once: no second query
            inner_ran_query = queries > 1;
        }
    };
    nat(1).run_nat_test_thread();
    EXPECT_FALSE(inner_ran_query);
    EXPECT_EQ(queries, 1);
    EXPECT_FALSE(nat().is_testing_nat());
}

TEST_F(NatTypeTest, AFailureInsideTheThreadClearsTheFlag) {
    platform::log::ScopedCapture logs;
    // The query comes before the first connection, so nothing is dialled. The exception must not
    // leave the thread body, and the flag must be cleared on this way out too, or later tests
    // would return at once.
    query = [] { throw std::runtime_error("no runtime"); };
    nat().run_nat_test_thread();
    EXPECT_FALSE(nat().is_testing_nat());
    EXPECT_TRUE(logs->contains("test nat: no runtime"));
    EXPECT_TRUE(net.calls.empty());
}

TEST_F(NatTypeTest, AThreadThatCannotBeCreatedIsLoggedAndLeavesTheTestFree) {
    using tarnwick::probes::start_probe_thread;
    platform::log::ScopedCapture logs;
    NatTest& test = nat(1);  // one attempt, then the first wait ends it
    bool ran = false;
    const auto body = [&] {
        ran = true;
        test.run_nat_test_thread();
    };
    const auto refuse = [](const std::function<void()>&) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    EXPECT_FALSE(start_probe_thread("NAT test", body, refuse));
    EXPECT_FALSE(ran);
    const auto records = logs->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, platform::log::Level::warn);
    EXPECT_EQ(records[0].target, "libtarnwick::common");
    EXPECT_EQ(records[0].message,
              "Failed to start the NAT test thread: Resource temporarily unavailable");

    // The flag is only set inside the thread, so the next test runs in full.
    EXPECT_FALSE(test.is_testing_nat());
    const auto in_place = [](const std::function<void()>& thread_body) { thread_body(); };
    EXPECT_TRUE(start_probe_thread("NAT test", body, in_place));
    EXPECT_TRUE(ran);
    EXPECT_EQ(queries, 1);
    EXPECT_EQ(net.calls.size(), 1u);
    EXPECT_FALSE(test.is_testing_nat());
}

TEST(NatTypeNames, AreTheLogTexts) {
    EXPECT_EQ(tarnwick::probes::nat_type_name(0), "UNKNOWN_NAT");
    EXPECT_EQ(tarnwick::probes::nat_type_name(1), "ASYMMETRIC");
    EXPECT_EQ(tarnwick::probes::nat_type_name(2), "SYMMETRIC");
}

}  // namespace
