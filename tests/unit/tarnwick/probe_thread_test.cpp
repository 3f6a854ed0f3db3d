// The start of a probe's thread: a thread that cannot be created (for each probe that starts one,
// the public IPv6 discovery included), a body that throws, and a body that runs to its end.
#include "probes/probe_thread.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "platform/log.hpp"
#include "probes/public_ipv6.hpp"

namespace {

using tarnwick::probes::start_probe_thread;
using tarnwick::probes::ThreadLauncher;

const ThreadLauncher kRefuse = [](const std::function<void()>&) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
};
const ThreadLauncher kInPlace = [](const std::function<void()>& body) { body(); };

TEST(ProbeThread, AThreadThatCannotBeCreatedIsLoggedAndItsBodyNeverRuns) {
    struct Case {
        std::string name;
        // Starts the probe's thread through the launcher; `ran` is set when its body runs.
        std::function<bool(const ThreadLauncher&, bool& ran)> start;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"NAT test",
         [](const ThreadLauncher& launch, bool& ran) {
             return start_probe_thread(
                 "NAT test", [&ran] { ran = true; }, launch);
         },
         "Failed to start the NAT test thread: Resource temporarily unavailable"},
        {"latency test",
         [](const ThreadLauncher& launch, bool& ran) {
             return start_probe_thread(
                 "latency test", [&ran] { ran = true; }, launch);
         },
         "Failed to start the latency test thread: Resource temporarily unavailable"},
        // Its body is the process-wide discovery, which must not run here: the refusal shows it
        // goes through the same start.
        {"public IPv6",
         [](const ThreadLauncher& launch, bool&) {
             return tarnwick::probes::start_public_ipv6_thread(launch);
         },
         "Failed to start the public IPv6 thread: Resource temporarily unavailable"},
    };
    for (const auto& c : cases) {
        platform::log::ScopedCapture logs;
        bool ran = false;
        EXPECT_FALSE(c.start(kRefuse, ran)) << c.name;
        EXPECT_FALSE(ran) << c.name;
        const auto records = logs->records();
        ASSERT_EQ(records.size(), 1u) << c.name;
        EXPECT_EQ(records[0].level, platform::log::Level::warn) << c.name;
        EXPECT_EQ(records[0].target, "libtarnwick::common") << c.name;
        EXPECT_EQ(records[0].message, c.want) << c.name;
    }
}

TEST(ProbeThread, AnExceptionEscapingTheBodyIsLoggedAndEndsOnlyThatThread) {
    platform::log::ScopedCapture logs;
    EXPECT_TRUE(start_probe_thread(
        "latency test", [] { throw std::runtime_error("no runtime"); }, kInPlace));
    const auto records = logs->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, platform::log::Level::error);
    EXPECT_EQ(records[0].target, "libtarnwick::common");
    EXPECT_EQ(records[0].message, "The latency test thread failed: no runtime");
}

TEST(ProbeThread, ABodyThatEndsWritesNoLine) {
    platform::log::ScopedCapture logs;
    int runs = 0;
    EXPECT_TRUE(start_probe_thread(
        "NAT test", [&runs] { ++runs; }, kInPlace));
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(logs->messages().empty());
}

}  // namespace
