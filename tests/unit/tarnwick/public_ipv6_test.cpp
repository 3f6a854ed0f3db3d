// The public IPv6 discovery: the local-address filter, the throttle on an injected clock, and
// the STUN step against the scripted responder of tests/peers on ::1 (started and stopped by
// pid here), with a STUN list and query limits of the test's own.
#include "probes/public_ipv6.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "platform/log.hpp"
#include "support/manual_clock.hpp"
#include "support/peer_process.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::make_address;
using asio::ip::udp;
using tarnwick::probes::PublicIpv6Discovery;
using tarnwick::probes::PublicIpv6Settings;

const char* const kFound = "Found public IPv6 address via STUN server ";
const char* const kFailed = "Failed to get public IPv6 address: ";

TEST(PublicIpv6Filter, KeepsGlobalUnicastOnly) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {"2001:db8::5", true}, {"2a00:1450::1", true}, {"3fff:ffff::1", true},
        {"fe80::1", false},    {"fd00::1", false},     {"::ffff:192.0.2.1", false},
        {"::1", false},        {"::", false},          {"ff02::1", false},
        {"4000::1", false},    {"1fff::1", false},     {"192.0.2.1", false},
    };
    for (const auto& [text, kept] : cases) {
        EXPECT_EQ(tarnwick::probes::is_public_ipv6(make_address(text)), kept) << text;
    }
}

TEST(PublicIpv6Filter, SocketAddressText) {
    EXPECT_EQ(tarnwick::probes::socket_address_text(udp::endpoint(make_address("2001:db8::5"), 0)),
              "[2001:db8::5]:0");
    EXPECT_EQ(
        tarnwick::probes::socket_address_text(udp::endpoint(make_address("203.0.113.7"), 443)),
        "203.0.113.7:443");
}

// Returns once the context has no work left, so a test can check results straight after it. The
// restart is needed because a context that ran out of work stays stopped, and a second run() would
// return at once without starting the task.
void run(asio::io_context& io, asio::awaitable<void> task) {
    asio::co_spawn(io, std::move(task), asio::detached);
    io.restart();
    io.run();
}

// A first server with IPv4 addresses only: no packet leaves, and both steps fail on the
// resolution.
TEST(PublicIpv6Throttle, LetsOneDiscoveryStartAMinute) {
    test_support::ManualClock clock;
    PublicIpv6Discovery discovery(PublicIpv6Settings{{"127.0.0.1:3478"}, {}}, clock);
    platform::log::ScopedCapture log;
    asio::io_context io;
    // Each call goes through the throttle again on the same discovery object, so its state carries
    // over from one call to the next.
    const auto refresh = [&] { run(io, discovery.refresh_public_ipv6_and_wait()); };
    const std::string resolve = "Failed to resolve STUN ipv6 server address: 127.0.0.1:3478";

    refresh();
    EXPECT_EQ(discovery.make_stun_resolve_error().text, resolve);
    // One attempt leaves two lines with the same cause, one for the socket bind and one for the
    // STUN step, which is why the throttled calls below must still find exactly two.
    EXPECT_EQ(log->count("Failed to bind IPv6 socket: " + resolve), 1u);
    EXPECT_EQ(log->count(kFailed + resolve), 1u);
    // The attempt counts for the throttle although it failed.
    EXPECT_EQ(discovery.state().last_attempt, clock.now());
    const auto first = clock.now();

    clock.advance(std::chrono::seconds(10));
    refresh();
    // 10 s and 49.999 s make 59.999 s since the first attempt, still too early. The further
    // millisecond below completes the minute, and a discovery may start at exactly 60 s.
    clock.advance(std::chrono::milliseconds(49'999));
    refresh();
    EXPECT_EQ(log->messages().size(), 2u) << "a throttled discovery logged something";
    // A throttled call must not move the time of the last attempt, or each call would extend the
    // wait and the one at 60 s would be refused.
    EXPECT_EQ(discovery.state().last_attempt, first);

    clock.advance(std::chrono::milliseconds(1));
    refresh();
    EXPECT_EQ(log->count(kFailed + resolve), 2u);
    EXPECT_EQ(discovery.state().last_attempt, clock.now());
    EXPECT_FALSE(discovery.state().addr.has_value());
}

TEST(PublicIpv6Throttle, OfTwoThreadsStartedTogetherOnePasses) {
    // The clock is never advanced, so both threads see the same instant and whichever comes second
    // is inside the minute. Looking at the last attempt and setting it must therefore be one
    // atomic step.
    test_support::ManualClock clock;
    PublicIpv6Discovery discovery(PublicIpv6Settings{{"127.0.0.1:3478"}, {}}, clock);
    platform::log::ScopedCapture log;
    std::thread a([&] { discovery.run_public_ipv6_thread(); });
    std::thread b([&] { discovery.run_public_ipv6_thread(); });
    a.join();
    b.join();
    const auto lines = log->messages();
    // Counts by prefix, so only the line of the STUN step matters and the socket-bind line of the
    // same attempt is left out.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.starts_with(kFailed); }),
              1)
        << ::testing::PrintToString(lines);
}

// A clock that fails: the discovery cannot even pass its throttle.
class FailingClock final : public platform::MonotonicClock {
  public:
    std::chrono::nanoseconds now() override { throw std::runtime_error("no clock here"); }
};

TEST(PublicIpv6Thread, LogsWhatEscapesTheDiscovery) {
    FailingClock clock;
    PublicIpv6Discovery discovery(PublicIpv6Settings{{"127.0.0.1:3478"}, {}}, clock);
    platform::log::ScopedCapture log;
    discovery.run_public_ipv6_thread();
    const auto records = log->records();
    ASSERT_EQ(records.size(), 1u) << ::testing::PrintToString(log->messages());
    EXPECT_EQ(records[0].message, "The public IPv6 thread failed: no clock here");
    EXPECT_EQ(records[0].level, platform::log::Level::error);
    EXPECT_EQ(records[0].target, "libtarnwick::common");
}

// The scripted responder: a Python process on ::1, its script and record in a temporary folder.
class Responder {
  public:
    Responder(const test_support::TempDir& dir, const std::string& script)
        : dir_(dir), process_(argv(dir, script), peer_process::PipedOutput{}) {
        // The first line says the sockets are bound: "ready PORT ...".
        std::istringstream words(process_.read_line());
        std::string ready;
        words >> ready;
        for (int port; words >> port;) {
            ports_.push_back(port);
        }
    }
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    const std::vector<int>& ports() const { return ports_; }
    std::string server(std::size_t i) const { return "[::1]:" + std::to_string(ports_.at(i)); }
    std::filesystem::path record() const { return dir_.path() / "record.jsonl"; }
    std::string record_text() const { return test_support::read_file(record()); }

  private:
    // Writes the script next to the record; the responder's command line.
    static std::vector<std::string> argv(const test_support::TempDir& dir,
                                         const std::string& script) {
        std::ofstream(dir.path() / "script.json") << script;
        return {"/usr/bin/python3", CORVEX_STUN_RESPONDER, (dir.path() / "script.json").string(),
                (dir.path() / "record.jsonl").string()};
    }

    const test_support::TempDir& dir_;
    peer_process::Process process_;
    std::vector<int> ports_;
};

class PublicIpv6Stun : public ::testing::Test {
  protected:
    void SetUp() override {
        udp::socket probe(io_);
        boost::system::error_code error;
        probe.open(udp::v6(), error);
        // The bind is tried only after a successful open, so error keeps the first failure. A
        // machine without IPv6 loopback skips these tests instead of failing them.
        if (!error) {
            probe.bind(udp::endpoint(make_address("::1"), 0), error);
        }
        if (error) {
            GTEST_SKIP() << "no ::1 here: " << error.message();
        }
        if (::access("/usr/bin/python3", X_OK) != 0) {
            GTEST_SKIP() << "the responder needs /usr/bin/python3";
        }
    }

    // Three servers of the given modes on ::1, in this order.
    std::string script(const std::vector<std::string>& servers, bool hold = false) const {
        // Each entry of servers is a piece of JSON members without braces: "mode": "mute" becomes
        // {"bind": "::1", "mode": "mute"}. Nothing is escaped, so the entries and the folder path
        // must already be valid inside JSON.
        std::string text = "{\"hold\": " + std::string(hold ? "true" : "false") +
                           ", \"go_file\": \"" + (dir_.path() / "go").string() +
                           "\", \"servers\": [";
        for (std::size_t i = 0; i < servers.size(); ++i) {
            text += (i ? ", " : "") + std::string("{\"bind\": \"::1\", ") + servers[i] + "}";
        }
        return text + "]}";
    }

    PublicIpv6Settings settings(const Responder& responder, tarnwick::probes::StunLimits limits) {
        PublicIpv6Settings s;
        for (std::size_t i = 0; i < responder.ports().size(); ++i) {
            s.stun_servers.push_back(responder.server(i));
        }
        s.limits = limits;
        return s;
    }

    asio::io_context io_;
    test_support::TempDir dir_;
    test_support::ManualClock clock_;
};

TEST_F(PublicIpv6Stun, ThreeMuteServersGiveOneErrorLineWithTheLastError) {
    Responder responder(dir_,
                        script({"\"mode\": \"mute\"", "\"mode\": \"mute\"", "\"mode\": \"mute\""}));
    ASSERT_EQ(responder.ports().size(), 3u);
    // The limits are short because they pass in real time: clock_ is never advanced here, yet the
    // requests time out.
    PublicIpv6Discovery discovery(
        settings(responder, {std::chrono::milliseconds(300), std::chrono::milliseconds(100)}),
        clock_);
    platform::log::ScopedCapture log;
    run(io_, discovery.query_public_ipv6_via_stun());
    // Comparing the whole list also proves that the single servers log nothing of their own.
    EXPECT_EQ(log->messages(),
              std::vector<std::string>{kFailed + std::string("STUN request timed out")});
    EXPECT_FALSE(discovery.state().addr.has_value());
    // Every server got the request, each resend with the same bytes.
    const auto record = responder.record_text();
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(record.find("\"server\": " + std::to_string(i)), std::string::npos) << record;
    }
    std::istringstream lines(record);
    std::map<std::string, std::string> bytes_of;  // by source address
    for (std::string line; std::getline(lines, line);) {
        // Relies on "from" standing before "bytes" in each record line, and cuts out the text
        // between them as the key.
        const auto from =
            line.substr(line.find("\"from\""), line.find("\"bytes\"") - line.find("\"from\""));
        // The 10 skips the text "bytes": " up to the first digit. The 88 hex digits are the 44
        // bytes of the request: a header of 20 and one attribute of 24.
        const auto bytes = line.substr(line.find("\"bytes\": \"") + 10, 88);
        // These 8 bytes are the binding request type 0001, the length 0018, which is 24, and the
        // STUN magic cookie. The 12 bytes after them are the transaction id, which is compared
        // between resends only.
        EXPECT_EQ(bytes.substr(0, 16), "000100182112a442") << line;
        // Digit 40 is byte 20, where the header ends. The attribute has 4 bytes of type and
        // length, and its length 0014 means 20 bytes of value, which together make the 24 of the
        // header.
        EXPECT_EQ(bytes.substr(40), "80220014636f727665782d736572766963652f7374756e31") << line;
        // The emplace stores the first request of a source and leaves it alone afterwards, so each
        // later line is compared with that first one.
        auto [it, fresh] = bytes_of.emplace(from, bytes);
        EXPECT_EQ(it->second, bytes) << "a resend changed the request";
    }
    // Three source addresses show that each server was asked from a socket of its own.
    EXPECT_EQ(bytes_of.size(), 3u) << record;
}

TEST_F(PublicIpv6Stun, AnIpv4AnswerBesideAnIpv6SuccessGivesTheSuccess) {
    Responder responder(dir_, script({"\"mode\": \"answer\", \"mapped\": \"203.0.113.7:443\"",
                                      "\"mode\": \"answer\", \"mapped\": \"[2001:db8::5]:443\"",
                                      "\"mode\": \"mute\""}));
    ASSERT_EQ(responder.ports().size(), 3u);
    PublicIpv6Discovery discovery(settings(responder, {}), clock_);
    platform::log::ScopedCapture log;
    run(io_, discovery.query_public_ipv6_via_stun());
    // The IPv4 answer is passed over without a log line. The mapped port 443 does not survive: the
    // address is reported and stored with port 0.
    EXPECT_EQ(log->messages(),
              std::vector<std::string>{kFound + responder.server(1) + ": [2001:db8::5]:0"});
    EXPECT_EQ(discovery.state().addr, udp::endpoint(make_address("2001:db8::5"), 0));
}

// All three answers are in before the step looks: the responder holds them until the test has
// stopped running the client's runtime, then sends the last listed first.
TEST_F(PublicIpv6Stun, OfSeveralDoneTheEarliestListedWins) {
    Responder responder(dir_, script({"\"mode\": \"answer\", \"mapped\": \"[2001:db8::1]:1\"",
                                      "\"mode\": \"answer\", \"mapped\": \"[2001:db8::2]:2\"",
                                      "\"mode\": \"answer\", \"mapped\": \"[2001:db8::3]:3\""},
                                     true));
    ASSERT_EQ(responder.ports().size(), 3u);
    // The long limits keep a resend or a timeout from falling into the time when the client is not
    // running; a resend would also push the count of requests past three.
    PublicIpv6Discovery discovery(
        settings(responder, {std::chrono::seconds(60), std::chrono::seconds(60)}), clock_);
    platform::log::ScopedCapture log;
    // Spawned directly and not through run(), which would not return before the query is finished.
    asio::co_spawn(io_, discovery.query_public_ipv6_via_stun(), asio::detached);
    // Reads the record afresh each time, because another process is still adding to it.
    const auto count = [&](const char* text) {
        const auto record = responder.record_text();
        std::size_t n = 0;
        for (auto at = record.find(text); at != std::string::npos; at = record.find(text, at + 1)) {
            ++n;
        }
        return n;
    };
    // Run the client until all three requests are out, then stop running it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (count("\"bytes\"") < 3 && std::chrono::steady_clock::now() < deadline) {
        // Runs only the handlers that are ready and returns, so this loop keeps control and can
        // stop the client as soon as the third request is recorded.
        io_.poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(count("\"bytes\""), 3u) << responder.record_text();
    // The appearance of this file releases the held answers.
    std::ofstream(dir_.path() / "go") << "go";
    // Only sleeps and leaves io_ alone, so the answers gather in the client's socket buffers and
    // are all there when it looks.
    while (count("\"answered\"") == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(count("\"answered\""), 1u) << responder.record_text();
    // No restart is needed: the unfinished query is outstanding work, so the polls above never put
    // the context into its stopped state.
    io_.run();
    // Server 0 wins although its answer was sent last, so the position in the list decides and not
    // the time of arrival.
    EXPECT_EQ(log->messages(),
              std::vector<std::string>{kFound + responder.server(0) + ": [2001:db8::1]:0"});
}

}  // namespace
