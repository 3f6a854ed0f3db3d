// The latency test of the rendezvous servers over a scripted connect and a manual clock: the
// rounding, the targets and the names results are reported under, the choice of the fastest, and
// the cases that measure nothing.
#include "probes/server_latency.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "support/blocking_resolver.hpp"
#include "support/io_run.hpp"
#include "support/manual_clock.hpp"
#include "support/store_test.hpp"
#include "wmx_common/config/config_store.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using tarnwick::probes::LatencyTest;
using wmx_common::config::Config2;

struct Outcome {
    std::chrono::nanoseconds takes;
    bool connects;
};

class ServerLatencyTest : public test_support::StoreTest {
  protected:
    LatencyTest& latency() {
        if (!latency_) {
            latency_.emplace(
                store(),
                [this](std::string target, std::uint64_t timeout_ms) {
                    return connect(std::move(target), timeout_ms);
                },
                &clock);
        }
        return *latency_;
    }

    asio::awaitable<platform::Status> connect(std::string target, std::uint64_t timeout_ms) {
        targets.push_back(target);
        timeouts.push_back(timeout_ms);
        const auto found = outcomes.find(target);
        if (found == outcomes.end()) {
            co_return platform::Error{"Connection refused (os error 111)"};
        }
        clock.advance(found->second.takes);
        // What the map holds while the test runs, before this result is reported.
        online_before.push_back(store().rendezvous().get_online_state());
        if (!found->second.connects) {
            co_return platform::Error{"deadline has elapsed"};
        }
        co_return platform::Status{};
    }

    void use_servers(const char* list) {
        store().options().set_option("rendezvous-servers", list);
        store().rendezvous().set_serial(4);
    }
    void measure_all() {
        asio::io_context ctx;
        test_support::run_until_done(ctx, latency().measure_server_latencies());
    }
    std::string stored_server() {
        return store().settings_record().get_field(&Config2::rendezvous_server);
    }

    test_support::ManualClock clock;
    std::map<std::string, Outcome> outcomes;
    std::vector<std::string> targets;
    std::vector<std::uint64_t> timeouts;
    std::vector<std::int64_t> online_before;
    std::optional<LatencyTest> latency_;
};

TEST(WholeMicros, RoundsDown) {
    EXPECT_EQ(tarnwick::probes::whole_micros(250'400'999ns), 250'400);
    EXPECT_EQ(tarnwick::probes::whole_micros(1s + 1us), 1'000'001);
    EXPECT_EQ(tarnwick::probes::whole_micros(999ns), 0);
    EXPECT_EQ(tarnwick::probes::whole_micros(-1ns), 0);
}

TEST_F(ServerLatencyTest, MeasuresEveryServerAndKeepsTheFastest) {
    use_servers("rdv1.example:21200,rdv2.example,rdv3.example");
    outcomes["rdv1.example:21200"] = {300'000'500ns, true};
    outcomes["rdv2.example:21116"] = {250'400'999ns, true};
    outcomes["rdv3.example:21116"] = {18s, false};
    measure_all();

    EXPECT_EQ(targets, (std::vector<std::string>{"rdv1.example:21200", "rdv2.example:21116",
                                                 "rdv3.example:21116"}));
    EXPECT_EQ(timeouts, (std::vector<std::uint64_t>{18'000, 18'000, 18'000}));
    // Reported as listed, without the port that was added for the connect.
    EXPECT_EQ(stored_server(), "rdv2.example");
    // The results went into the map one by one; it is empty once all have reported.
    EXPECT_EQ(online_before, (std::vector<std::int64_t>{0, 300'000, 300'000}));
    EXPECT_EQ(store().rendezvous().get_online_state(), 0);
}

TEST_F(ServerLatencyTest, ReportsTheWholeMicrosecondsOfOneServer) {
    outcomes["rdv2.example:21116"] = {250'400'999ns, true};
    asio::io_context ctx;
    test_support::run_until_done(ctx, latency().measure_server_latency("rdv2.example"));
    EXPECT_EQ(store().rendezvous().get_online_state(), 250'400);
    EXPECT_EQ(stored_server(), "rdv2.example");
}

TEST_F(ServerLatencyTest, KeepsTheStoredServerWhenAllFail) {
    use_servers("rdv1.example,rdv2.example");
    store().settings_record().set_field(&Config2::rendezvous_server, std::string("kept.example"));
    outcomes["rdv1.example:21116"] = {1s, false};
    measure_all();
    EXPECT_EQ(targets.size(), 2u);
    EXPECT_EQ(stored_server(), "kept.example");
    EXPECT_EQ(store().rendezvous().get_online_state(), 0);
}

TEST_F(ServerLatencyTest, AnInstantConnectionIsNeverChosen) {
    use_servers("rdv1.example,rdv2.example");
    store().settings_record().set_field(&Config2::rendezvous_server, std::string("kept.example"));
    outcomes["rdv1.example:21116"] = {0ns, true};  // the clock has not moved: latency 0
    outcomes["rdv2.example:21116"] = {0ns, true};
    measure_all();
    EXPECT_EQ(stored_server(), "kept.example");
}

// Over the transport's own connect, each server's look-up starts before any of them answers: a
// resolver that answers only once all three have asked would otherwise wait alone.
TEST_F(ServerLatencyTest, EveryServerIsAskedBeforeTheFirstResult) {
    use_servers("slow.example,rdv2.example,rdv3.example");
    const asio::ip::tcp::endpoint refusing(asio::ip::make_address("127.0.0.1"), 1);
    test_support::BlockingResolver resolver(transport::LookupResult{{}, {refusing}}, 3,
                                            std::chrono::seconds(5));
    LatencyTest test(store(), tarnwick::probes::target_connect(store(), resolver.resolver()));
    asio::io_context ctx;
    test_support::run_until_done(ctx, test.measure_server_latencies());
    auto asked = resolver.asked();
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<std::string>{"rdv2.example", "rdv3.example", "slow.example"}));
    EXPECT_EQ(resolver.asked_when_answered(), (std::vector<std::size_t>{3, 3, 3}));
    EXPECT_EQ(store().rendezvous().get_online_state(), 0);
}

TEST_F(ServerLatencyTest, MeasuresNothingWithFewerThanTwoServers) {
    use_servers("only.example");
    measure_all();
    EXPECT_TRUE(targets.empty());

    // A server list without any entry holding a '.' falls back to the built-in list.
    targets.clear();
    use_servers("a:1,b:2");
    measure_all();
    EXPECT_EQ(targets.size(), 3u);
}

}  // namespace
