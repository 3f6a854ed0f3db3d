// The latency test of the rendezvous servers: how long a connection to each configured server
// takes to set up. Every result goes to the configuration store's latency map, which makes the
// fastest server with a latency above 0 the current one; the map is emptied when all servers
// have reported. With fewer than two servers nothing is measured.
//
// The connections of one test run at the same time on the test's own runtime. A latency is the
// time from the start of the attempt to the established connection in whole microseconds
// (rounded down; 0 for a clock that reads earlier than the start), -1 for a failed connection.
// The test writes no log line of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "platform/monotonic_clock.hpp"
#include "platform/result.hpp"
#include "transport/name_lookup.hpp"

namespace wmx_common::config {
class ConfigStore;
}

namespace tarnwick::probes {

// Connects to `target` ("host:port") within `timeout_ms` and closes the connection at once.
using LatencyConnect = std::function<boost::asio::awaitable<platform::Status>(
    std::string target, std::uint64_t timeout_ms)>;

// The transport's connect to a rendezvous target (`connect_to_target`) over `store`, looking
// names up through `resolve`, each look-up on a thread of its own so that those of one test run
// side by side.
LatencyConnect target_connect(wmx_common::config::ConfigStore& store,
                              transport::NameResolver resolve = transport::system_resolve);

// Whole microseconds of `elapsed`, rounded down; 0 for a negative one.
std::int64_t whole_micros(std::chrono::nanoseconds elapsed);

class LatencyTest {
  public:
    // A null clock is the process's monotonic clock.
    LatencyTest(wmx_common::config::ConfigStore& store, LatencyConnect connect,
                platform::MonotonicClock* clock = nullptr);

    void run_latency_test_thread();
    boost::asio::awaitable<void> measure_server_latencies();
    // `server` is the text as listed; it is reported under that text.
    boost::asio::awaitable<void> measure_server_latency(std::string server);

  private:
    wmx_common::config::ConfigStore& store_;
    LatencyConnect connect_;
    platform::MonotonicClock& clock_;
};

}  // namespace tarnwick::probes
