// The built-in values of the configuration store, in one place: the option values that no map
// or stored option can change, the default rendezvous servers and their port, the STUN servers,
// and the domain of the product's public servers.
//
// These are product configuration, not secrets: "key" is the public key the rendezvous servers
// are checked against.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace wmx_common::config {

struct BuiltinOption {
    std::string_view key;
    std::string_view value;
};

// The built-in option table: a settings option under one of these keys always reads as this
// value, and setting it stores this value whatever was given.
inline constexpr std::array<BuiltinOption, 5> kBuiltinOptions = {{
    {"key", "Hc3uWq8Ns5Rk0YvLd7Tg2Pb9XmJz4Af6EiOy1lCrKtM="},
    {"api-server", "https://api.corvex.com"},
    {"relay-server", ""},
    {"direct-server", "N"},
    {"custom-rendezvous-server", ""},
}};

// The server list when neither the options nor the server's own list name one (addresses
// without a port, in the order they are tried).
inline constexpr std::array<std::string_view, 3> kBuiltinRendezvousServers = {
    "192.0.2.10",
    "198.51.100.10",
    "203.0.113.10",
};

// The STUN servers of the public IPv6 discovery, asked in this order; the first also picks the
// route of the local step. Documentation addresses (RFC 3849), which nobody routes: a query
// leaves the machine only towards addresses that nobody answers.
inline constexpr std::array<std::string_view, 3> kBuiltinStunServers = {
    "[2001:db8:1::1]:19302",
    "[2001:db8:2::1]:3478",
    "[2001:db8:3::1]:3478",
};

// The port appended to a server text that has none.
inline constexpr std::uint16_t kRendezvousPort = 21116;

// The domain of the product's public rendezvous servers, that of the built-in "api-server".
inline constexpr std::string_view kPublicServerDomain = "corvex.com";

}  // namespace wmx_common::config
