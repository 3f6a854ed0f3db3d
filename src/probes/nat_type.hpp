// The NAT-type test: whether two TCP connections made one after the other from the same local
// address and port to two ports of the rendezvous server come out under the same public port.
//
// `run_nat_test_thread` is the body of a test thread. Only one test runs at a time (the flag is
// set inside the thread and cleared on every way out). It first asks the product's main IPC
// endpoint for its proxy and WebSocket settings; through a proxy or over WebSocket the type is
// stored as SYMMETRIC without a test. Otherwise it makes attempts until one decides, waiting 1, 3,
// 7, ... seconds between them, at most 300, and stops after an undecided or failed attempt once a
// type other than UNKNOWN_NAT is stored.
//
// One attempt (`test_nat_type_once`) connects to the current server A and to B, the same host
// with the port one lower, from A's local address; each gets a `NatProbeRequest` with the
// serial and answers a `NatProbeReply` with the port it saw. On the way the attempt stores the
// local IP address of A's connection ("local-ip-addr") and a server list that a reply carries.
//
// Every seam has a real default: the transport connect, the IPC query, a thread sleep and the
// monotonic clock. Log target: "libtarnwick::common".
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "platform/monotonic_clock.hpp"
#include "platform/result.hpp"
#include "probes/probe_stream.hpp"
#include "transport/rendezvous_proto/messages.hpp"

namespace wmx_common::config {
class ConfigStore;
}

namespace tarnwick::probes {

enum NatType : std::int32_t { kUnknownNat = 0, kAsymmetric = 1, kSymmetric = 2 };

// "UNKNOWN_NAT", "ASYMMETRIC", "SYMMETRIC"; the number as text for any other value.
std::string nat_type_name(std::int32_t nat_type);

// The longest wait between two attempts, in seconds.
inline constexpr std::int64_t kMaxNatRetryDelaySecs = 300;

// The limits a server list from a rendezvous server must keep before it is stored: at most 64
// servers, each of 1 to 255 bytes without ',' (the stored list's separator) and without control
// characters. Returns what is wrong with the list.
inline constexpr std::size_t kMaxUpdateServers = 64;
inline constexpr std::size_t kMaxUpdateServerBytes = 255;
platform::Status check_server_update(const transport::rendezvous_proto::ServerListUpdate& update);

// Stores the list joined by "," as "rendezvous-servers", then the serial; a list outside the
// limits stores neither and logs a warning.
void store_server_update(wmx_common::config::ConfigStore& store,
                         const transport::rendezvous_proto::ServerListUpdate& update);

struct NatTestSeams {
    ProbeConnect connect;
    // The IPC query of the main endpoint; it stores what it learns.
    std::function<boost::asio::awaitable<void>()> query_socks_ws;
    // Waits between attempts; returning false ends the test (only tests stop it).
    std::function<bool(std::chrono::seconds)> sleep;
    platform::MonotonicClock* clock = nullptr;
};

// Sleeps on the calling thread for the whole duration, signals or not; always goes on.
bool sleep_between_attempts(std::chrono::seconds delay);

class NatTest {
  public:
    NatTest(wmx_common::config::ConfigStore& store, NatTestSeams seams);

    void run_nat_test_thread();
    // True when a type was decided and stored; an error for a failed connect or send.
    boost::asio::awaitable<platform::Result<bool>> test_nat_type_once();

    bool is_testing_nat() const { return is_testing_nat_.load(); }

  private:
    void test_until_decided();
    boost::asio::awaitable<platform::Result<bool>> probe_servers();

    wmx_common::config::ConfigStore& store_;
    NatTestSeams seams_;
    std::atomic<bool> is_testing_nat_{false};
};

}  // namespace tarnwick::probes
