// A STUN Binding client (RFC 5389) for finding the address under which a server sees us.
//
// The request is fixed: a Binding request with the magic cookie, a random 12-byte transaction
// id that every resend keeps, and one SOFTWARE attribute with the client's 20-character name.
// It goes out on a UDP socket that is already connected to the server, at once and then again
// after each resend interval until the overall time-out.
//
// Answers are read strictly: a datagram that is not a well-formed STUN response to our
// transaction (short, wrong leading bits, another cookie or id, a length that does not match, an
// attribute that runs past the end) is ignored and the client keeps waiting. A success response
// gives its XOR-MAPPED-ADDRESS, else its MAPPED-ADDRESS; an unknown comprehension-required
// attribute (type below 0x8000) fails it; an error response fails with its code and reason.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include "platform/result.hpp"

namespace tarnwick::probes {

using StunTransactionId = std::array<std::uint8_t, 12>;

// The SOFTWARE attribute's value: exactly 20 bytes, so it needs no padding.
inline constexpr std::string_view kStunSoftware = "corvex-service/stun1";

struct StunLimits {
    std::chrono::milliseconds timeout{10'000};    // the whole query
    std::chrono::milliseconds retransmit{1'000};  // between two sends of the request
};

// A transaction id from the OS's random source.
StunTransactionId new_stun_transaction_id();

// The Binding request: the 20-byte header and the SOFTWARE attribute, 44 bytes.
std::vector<std::uint8_t> stun_binding_request(const StunTransactionId& id);

// Reads one datagram against the transaction `id`. Nothing when the datagram is to be ignored;
// else the mapped address of a success response or the error that ends the query.
std::optional<platform::Result<boost::asio::ip::udp::endpoint>> parse_stun_response(
    std::span<const std::uint8_t> datagram, const StunTransactionId& id);

// One Binding transaction over `socket`, which must be connected to the server. A socket error
// (a refused port, say) fails it with the system's text; no answer within the time-out fails it
// with "STUN request timed out".
boost::asio::awaitable<platform::Result<boost::asio::ip::udp::endpoint>> stun_binding(
    boost::asio::ip::udp::socket& socket, StunLimits limits);

// The same with the transaction id given, for tests and benchmarks that need to know it.
boost::asio::awaitable<platform::Result<boost::asio::ip::udp::endpoint>> stun_binding(
    boost::asio::ip::udp::socket& socket, StunLimits limits, const StunTransactionId& id);

}  // namespace tarnwick::probes
