// Discovery of the device's public IPv6 address.
//
// A discovery first asks the routing table which local address would reach the first STUN
// server (a connected UDP socket sends nothing), keeping it when it is a global unicast address,
// then asks every STUN server at once for the address under which it sees us; the earliest
// listed server that answers wins. A throttle lets one discovery start per minute. The result
// is kept for the life of the process and written to the log; nothing reads it back.
//
// `PublicIpv6Discovery` holds the state (`PublicIpv6State` behind a mutex) and its seams: the
// STUN list, the query limits and the monotonic clock. The service uses one process-wide
// instance with the built-in STUN servers, started on a detached thread of its own.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>

#include "platform/monotonic_clock.hpp"
#include "platform/result.hpp"
#include "probes/probe_thread.hpp"
#include "probes/stun.hpp"

namespace tarnwick::probes {

struct PublicIpv6State {
    // The public IPv6 address found last, always with port 0; never cleared.
    std::optional<boost::asio::ip::udp::endpoint> addr;
    // When the last discovery that passed the throttle began.
    std::optional<std::chrono::nanoseconds> last_attempt;
};

// Whether a local address may be taken as public: an IPv6 address in 2000::/3 (which leaves out
// ::, ::1, multicast, link-local, unique-local and IPv4-mapped addresses).
bool is_public_ipv6(const boost::asio::ip::address& address);

// "[2001:db8::5]:0" for IPv6, "203.0.113.7:443" for IPv4.
std::string socket_address_text(const boost::asio::ip::udp::endpoint& endpoint);

// The end of a spawned task, awaited by whoever holds the handle.
class TaskHandle {
  public:
    struct State;
    explicit TaskHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}
    boost::asio::awaitable<void> wait() const;

  private:
    std::shared_ptr<State> state_;
};

struct PublicIpv6Settings {
    // Texts of the form host:port ("[IPv6]:port" for an address); the first also serves the
    // local step.
    std::vector<std::string> stun_servers;
    StunLimits limits;
};

class PublicIpv6Discovery {
  public:
    using Found = std::pair<std::string, boost::asio::ip::udp::endpoint>;

    PublicIpv6Discovery(PublicIpv6Settings settings, platform::MonotonicClock& clock);

    // The process-wide state with the built-in STUN servers, created on first use and never
    // destroyed.
    static PublicIpv6Discovery& global();

    PublicIpv6State state() const;

    // The thread body: one discovery on a runtime of its own, to its end.
    void run_public_ipv6_thread();
    // Runs `update_public_ipv6` and waits for the STUN task it spawned, if any.
    boost::asio::awaitable<void> refresh_public_ipv6_and_wait();
    // The throttle and the local step; the spawned STUN task, or nothing when throttled.
    boost::asio::awaitable<std::optional<TaskHandle>> update_public_ipv6();
    // Asks every STUN server at once; stores and logs the winner, or logs the last error.
    boost::asio::awaitable<void> query_public_ipv6_via_stun();
    // One STUN query to `server` from a new socket.
    boost::asio::awaitable<platform::Result<Found>> query_stun_ipv6(std::string server);
    // "Failed to resolve STUN ipv6 server address: {}" naming the first STUN server.
    platform::Error make_stun_resolve_error() const;

  private:
    // The query with its running socket published in `*running` (when given) until it ends.
    boost::asio::awaitable<platform::Result<Found>> query_stun_ipv6(
        std::string server, boost::asio::ip::udp::socket** running);
    bool pass_throttle();
    void find_local_address();
    platform::Result<boost::asio::ip::udp::endpoint> local_address() const;
    void store(boost::asio::ip::udp::endpoint address);

    PublicIpv6Settings settings_;
    platform::MonotonicClock& clock_;
    mutable std::mutex mutex_;
    PublicIpv6State state_;
};

// Starts `PublicIpv6Discovery::global().run_public_ipv6_thread()` through `start_probe_thread`
// (a thread that cannot be created is logged as a warning and nothing else happens); false when
// it could not be started.
bool start_public_ipv6_thread(const ThreadLauncher& launch = launch_detached_thread);

}  // namespace tarnwick::probes
