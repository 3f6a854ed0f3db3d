// The addresses of a name tried in turn, in the resolver's order, until one connects. How each
// address is tried (bound or not, under a time-out of its own or under the timer of the whole
// attempt) and what the connect reports when none answers belong to the caller.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace transport {

// What trying the addresses brought: the connected socket, or the error of the last address
// tried (none when no address was tried).
template <class Error>
struct AddressTurns {
    std::optional<boost::asio::ip::tcp::socket> socket;
    std::optional<Error> last_error;
};

// Tries each of `addresses` with `connect_one(address)`, an awaitable result of a connected
// socket or an `Error`, until one connects or, after a failed one, `over()` says that the
// connect has ended.
template <class Error, class ConnectOne, class Over>
boost::asio::awaitable<AddressTurns<Error>> connect_in_turn(
    const std::vector<boost::asio::ip::tcp::endpoint>& addresses, ConnectOne connect_one,
    Over over) {
    AddressTurns<Error> turns;
    for (const auto& address : addresses) {
        auto connected = co_await connect_one(address);
        if (connected) {
            turns.socket.emplace(std::move(connected).value());
            co_return turns;
        }
        turns.last_error.emplace(connected.take_error());
        if (over()) {
            break;
        }
    }
    co_return turns;
}

}  // namespace transport
