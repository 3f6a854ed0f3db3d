// Name look-ups of the network transport, each on a thread of its own.
//
// The system resolver blocks its caller for as long as the resolver's configuration allows
// (retries over every name server), and a look-up already running cannot be stopped. So each
// look-up runs on a thread of its own: look-ups of one runtime run side by side, and a caller
// whose step runs out of time abandons its look-up instead of waiting for it. An abandoned
// look-up runs on until the resolver returns; its result is then dropped.
//
// At most `max_lookups_in_flight` look-ups run at once, awaited or abandoned, so callers that keep
// abandoning look-ups of a name server that never answers hold a bounded number of threads. A
// look-up beyond the bound waits for a free place; cancelling it there ends it without a look-up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace transport {

// What a look-up found: the resolver's error, or the addresses in the resolver's order.
struct LookupResult {
    boost::system::error_code error;
    std::vector<boost::asio::ip::tcp::endpoint> addresses;
};

// A blocking look-up of `host` for the numeric `port`.
using NameResolver = std::function<LookupResult(const std::string& host, std::uint16_t port)>;

// The system resolver (the numeric port as service).
LookupResult system_resolve(const std::string& host, std::uint16_t port);

// How many look-ups may run at once, awaited and abandoned together.
inline constexpr std::size_t max_lookups_in_flight = 16;

// The look-ups whose threads are running now.
std::size_t lookups_in_flight();

// Runs `resolve(host, port)` on a thread of its own and awaits its result. A cancellation of the
// awaiting coroutine (terminal, as `co_spawn` passes on) ends the wait at once with
// operation_aborted and abandons the look-up. The look-up's thread never touches the runtime:
// it hands its result over through an event descriptor, so the runtime may end before it does.
boost::asio::awaitable<LookupResult> lookup(NameResolver resolve, std::string host,
                                            std::uint16_t port);

}  // namespace transport
