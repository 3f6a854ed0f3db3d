// The SOCKS5 client (RFC 1928, with the user name and password sub-negotiation of RFC 1929).
//
// Over a connected stream to the proxy it greets with "05 01 00" (no authentication), or
// "05 02 00 02" when credentials are given; sends the credentials when the proxy picks method 02;
// asks for a CONNECT to the target (ATYP 01 or 04 for an address, 03 for a host name); and reads
// the reply exactly, by its address type, so that the tunnel starts at the first byte after it.
// User name and password must each be 1 to 255 bytes, or nothing is sent.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "platform/result.hpp"
#include "transport/proxy.hpp"
#include "transport/stream.hpp"

namespace transport {

// The connect request for `target`: "05 01 00", the address and the port. Fails for a host name
// longer than 255 bytes.
platform::Result<std::string> socks5_connect_request(const TargetAddress& target);

// The text of a reply code other than 0, as RFC 1928 names it.
std::string socks5_reply_text(std::uint8_t code);

// The negotiation; the caller applies the time-out. Returns the tunnel. The arguments are taken
// by value, so the negotiation may outlive the caller's copies.
boost::asio::awaitable<platform::Result<ByteStream>> socks5_connect(
    ByteStream stream, TargetAddress target, std::optional<Credentials> credentials);

}  // namespace transport
