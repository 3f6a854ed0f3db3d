// Host:port texts and the WebSocket endpoint mapping.
//
// The two address shapes are recognised by hand-written linear scanners that accept exactly the
// languages of the product's address patterns (the tests compare them with those patterns run
// through std::regex). A backtracking regex engine is no option here: libstdc++'s recurses once
// per character, and a long text of the IPv6 shape from a server list would exhaust the stack.
#include "transport/endpoint.hpp"

#include <cstddef>
#include <initializer_list>
#include <vector>

namespace transport {

namespace {

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Groups of 1 to 4 hexadecimal digits separated by runs of 1 or 2 colons, at least two groups,
// starting and ending with a group.
bool is_bare_ipv6(std::string_view text) {
    std::size_t i = 0;
    int separators = 0;
    for (;;) {
        const std::size_t group = i;
        while (i < text.size() && is_hex(text[i]) && i - group < 5) {
            ++i;
        }
        const std::size_t digits = i - group;
        if (digits == 0 || digits > 4) {
            return false;
        }
        if (i == text.size()) {
            return separators > 0;
        }
        const std::size_t colons = i;
        while (i < text.size() && text[i] == ':' && i - colons < 3) {
            ++i;
        }
        if (i - colons == 0 || i - colons > 2) {
            return false;
        }
        ++separators;
    }
}

bool all_digits(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    for (const char c : text) {
        if (!is_digit(c)) {
            return false;
        }
    }
    return true;
}

// One to three digits; three only up to 255.
bool is_octet(std::string_view text) {
    if (text.empty() || text.size() > 3 || !all_digits(text)) {
        return false;
    }
    return text.size() < 3 || (text[0] - '0') * 100 + (text[1] - '0') * 10 + (text[2] - '0') <= 255;
}

// Splits at every occurrence of `separator`.
std::vector<std::string_view> split_all(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t found = text.find(separator, start);
        if (found == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, found - start));
        start = found + separator.size();
    }
}

// The pieces joined into one text. (Chains of std::string operator+ trip a false -Wrestrict of
// g++ 12 at -O3.)
std::string concat(std::initializer_list<std::string_view> pieces) {
    std::size_t size = 0;
    for (const auto piece : pieces) {
        size += piece.size();
    }
    std::string out;
    out.reserve(size);
    for (const auto piece : pieces) {
        out.append(piece);
    }
    return out;
}

std::optional<std::int32_t> valid_port(std::string_view text) {
    const auto port = read_port(text);
    if (!port || *port <= 0) {
        return std::nullopt;
    }
    return port;
}

// The part before the port and the port, split the way both `split_host_port` and
// `offset_port` do: "[...]:" for the bracketed IPv6 form, else the only ':'. The first part
// of the bracketed form lacks its closing bracket.
struct PortSplit {
    std::string_view head;
    std::int32_t port;
    bool bracketed;
};

std::optional<PortSplit> split_port(std::string_view text) {
    if (is_ipv6_text(text)) {
        if (!text.starts_with('[')) {
            return std::nullopt;  // a bare IPv6 address has no port
        }
        const auto parts = split_all(text, "]:");
        if (parts.size() != 2) {
            return std::nullopt;
        }
        const auto port = valid_port(parts[1]);
        if (!port) {
            return std::nullopt;
        }
        return PortSplit{parts[0], *port, true};
    }
    if (text.find(':') == std::string_view::npos) {
        return std::nullopt;
    }
    const auto parts = split_all(text, ":");
    if (parts.size() != 2) {
        return std::nullopt;
    }
    const auto port = valid_port(parts[1]);
    if (!port) {
        return std::nullopt;
    }
    return PortSplit{parts[0], *port, false};
}

}  // namespace

bool is_ipv6_text(std::string_view text) {
    if (!text.starts_with('[')) {
        return is_bare_ipv6(text);
    }
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
        return false;
    }
    return is_bare_ipv6(text.substr(1, close - 1)) && all_digits(text.substr(close + 2));
}

bool is_ipv4_text(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon != std::string_view::npos && !all_digits(text.substr(colon + 1))) {
        return false;
    }
    const auto octets = split_all(text.substr(0, colon), ".");
    if (octets.size() != 4) {
        return false;
    }
    for (const auto octet : octets) {
        if (!is_octet(octet)) {
            return false;
        }
    }
    return true;
}

std::optional<std::int32_t> read_port(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (!all_digits(text)) {
        return std::nullopt;
    }
    // Accumulated as a negative number, which reaches one further than a positive one.
    constexpr std::int64_t kMin = -2147483648LL;
    std::int64_t value = 0;
    for (const char c : text) {
        value = value * 10 - (c - '0');
        if (value < kMin) {
            return std::nullopt;
        }
    }
    if (!negative) {
        value = -value;
        if (value > 2147483647LL) {
            return std::nullopt;
        }
    }
    return static_cast<std::int32_t>(value);
}

std::optional<HostPort> split_host_port(std::string_view text) {
    const auto split = split_port(text);
    if (!split) {
        return std::nullopt;
    }
    std::string host(split->head);
    if (split->bracketed) {
        host += ']';
    }
    return HostPort{std::move(host), split->port};
}

std::string offset_port(std::string_view text, std::int32_t offset) {
    const auto split = split_port(text);
    if (!split) {
        return std::string(text);
    }
    const std::int64_t port = std::int64_t{split->port} + offset;
    return concat({split->head, split->bracketed ? "]:" : ":", std::to_string(port)});
}

std::string add_default_port(std::string_view text) {
    const std::string port = std::to_string(kDefaultRendezvousPort);
    if (is_ipv6_text(text)) {
        if (text.starts_with('[')) {
            return std::string(text);
        }
        return concat({"[", text, "]:", port});
    }
    if (text.find(':') != std::string_view::npos) {
        return std::string(text);
    }
    return concat({text, ":", port});
}

std::string map_websocket_endpoint(std::string_view target, std::string_view allow_websocket,
                                   std::string_view api_server,
                                   std::string_view rendezvous_server) {
    if (allow_websocket != "Y" || target.empty() || target.starts_with("ws://") ||
        target.starts_with("wss://")) {
        return std::string(target);
    }
    const auto host_port = split_host_port(target);
    if (!host_port) {
        return std::string(target);
    }
    const auto server = split_host_port(rendezvous_server);
    const std::int64_t rendezvous_port = server ? server->port : kDefaultRendezvousPort;
    const std::int64_t port = host_port->port;
    const bool id_port = port == rendezvous_port || port == rendezvous_port - 1;
    const std::int64_t new_port = (id_port ? rendezvous_port : port) + 2;
    if (is_ipv4_text(target) || is_ipv6_text(target)) {
        return concat({"ws://", host_port->host, ":", std::to_string(new_port)});
    }
    const std::string_view scheme = api_server.starts_with("https") ? "wss" : "ws";
    return concat({scheme, "://", host_port->host, id_port ? "/ws/id" : "/ws/relay"});
}

std::string map_websocket_endpoint(Settings& settings, std::string_view target) {
    const std::string allow_websocket = settings.allow_websocket();
    if (allow_websocket != "Y") {
        return std::string(target);  // the other two settings are not read on the default road
    }
    const std::string api_server = settings.api_server();
    const std::string rendezvous_server = settings.rendezvous_server();
    return map_websocket_endpoint(target, allow_websocket, api_server, rendezvous_server);
}

}  // namespace transport
