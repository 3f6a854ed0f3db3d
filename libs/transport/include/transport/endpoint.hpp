// Host and port texts of server addresses, and the WebSocket endpoint a server address maps to.
//
// A target is "host:port", "[IPv6]:port", a bare IPv6 address, a host alone, or a WebSocket URL.
// These are text operations only: nothing here resolves a name or opens a socket, and a text
// that cannot be read comes back unchanged (or as nothing from `split_host_port`). Server lists
// come from the servers themselves, so every matcher here runs in time linear in the text and
// without recursion.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "transport/settings.hpp"

namespace transport {

// The default port of a rendezvous server.
inline constexpr std::int32_t kDefaultRendezvousPort = 21116;

// Whether the whole text has the IPv6 shape: hexadecimal groups of one to four digits separated
// by one or two colons, starting and ending with a group; or such an address in brackets
// followed by ":" and decimal digits. A leading or trailing "::", an embedded IPv4 part or a zone
// suffix do not count, and neither does "::1".
bool is_ipv6_text(std::string_view text);

// Whether the whole text is a dotted quad of values 0 to 255 (one to three digits each),
// optionally followed by ":" and decimal digits.
bool is_ipv4_text(std::string_view text);

// A port text as a signed 32-bit number: one optional "+" or "-", then ASCII digits and nothing
// else. Nothing when it does not read or does not fit.
std::optional<std::int32_t> read_port(std::string_view text);

struct HostPort {
    std::string host;  // a bracketed IPv6 host keeps its brackets; may be empty
    std::int32_t port;
    bool operator==(const HostPort&) const = default;
};

// The host and port of "host:port" or "[IPv6]:port" whose port reads and is above 0 (ports
// above 65535 are not refused); nothing for any other text.
std::optional<HostPort> split_host_port(std::string_view text);

// The text with its port moved by `offset`; unchanged when it has no port that reads and is
// above 0. The new port is not checked: port 1 with the offset -1 gives port 0.
std::string offset_port(std::string_view text, std::int32_t offset);

// The text with ":21116" added when it has no port: a bare IPv6 address gets brackets
// ("[{}]:21116"), a text with no ':' gets ":21116"; anything else comes back unchanged.
std::string add_default_port(std::string_view text);

// The WebSocket URL to open for `target`, or `target` itself, given the values of
// "allow-websocket" and "api-server" and the current rendezvous server text:
// - unchanged unless "allow-websocket" is exactly "Y", and for an empty target, a "ws://" or
//   "wss://" URL, or a target without a valid port;
// - a port equal to the rendezvous port R (from the server text, else 21116) or R - 1 maps to
//   R + 2 under "/ws/id", any other port p to p + 2 under "/ws/relay";
// - an IPv4 or IPv6 address gives "ws://<host>:<new port>";
// - a name gives "<scheme>://<host><path>", with "wss" when "api-server" begins with "https".
std::string map_websocket_endpoint(std::string_view target, std::string_view allow_websocket,
                                   std::string_view api_server, std::string_view rendezvous_server);

// The same with the three values read afresh from the settings on every call, so an option change
// takes effect with the next connection.
std::string map_websocket_endpoint(Settings& settings, std::string_view target);

}  // namespace transport
