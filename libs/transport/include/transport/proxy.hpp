// The proxy of the settings, where a proxied connection leads, and the HTTP CONNECT handshake.
//
// `Proxy::from_settings` reads the proxy text of the settings record: an "http", "https" or
// "socks5" URL, or an address with a port and no scheme (read as SOCKS5). Credentials in the URL
// are percent-decoded and used only with a non-empty password. Texts that may hold credentials
// are shown with everything before their last '@' as "***".
//
// `http_connect_handshake` asks an HTTP proxy for a tunnel: it sends the CONNECT request, reads
// the reply header (at most 4,096 bytes, at most 16 fields) and hands back the tunnel, whose
// first bytes are those that came after the header.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "platform/result.hpp"
#include "transport/stream.hpp"

namespace transport {

// The target of the proxy connects' log lines (the HTTP, HTTPS and SOCKS5 roads).
inline constexpr std::string_view kProxyLogTarget = "wmx_common::proxy";

struct ProxyError {
    enum class Kind {
        IoError,
        TargetParseError,
        HttpParseError,
        MaximumResponseHeaderLengthExceeded,
        EndOfFile,
        UrlBadScheme,
        UrlParseScheme,
        NoHttpCode,
        HttpCode200,
        AddressResolutionFailed,
        NativeTlsError,
    };

    Kind kind;
    // The text payload, or the text of the source error (I/O, HTTP parser, URL parser, TLS).
    std::string detail;
    // The header length reached, or the HTTP status code.
    std::uint64_t number = 0;
    // For `IoError`, the I/O error itself.
    platform::Error io;

    static ProxyError from_io(platform::Error error);
    static ProxyError with_text(Kind kind, std::string detail);
    static ProxyError with_number(Kind kind, std::uint64_t number);

    // The display text, such as "The HTTP code is not equal 200: 407".
    std::string text() const;
    // A general error carrying the display text (and, for `IoError`, the I/O kind).
    platform::Error to_error() const;
};

template <class T>
using ProxyResult = platform::Result<T, ProxyError>;

struct Credentials {
    std::string username;
    std::string password;
};

// Looks a host up (a literal address is used as it is): the addresses, or the resolver's error.
using HostResolver = std::function<platform::Result<std::vector<boost::asio::ip::tcp::endpoint>>(
    const std::string& host, std::uint16_t port)>;

// The system resolver, blocking the calling thread.
HostResolver system_resolver();

struct Proxy {
    enum class Kind { Http, Https, Socks5 };

    Kind kind = Kind::Http;
    // Http and Https: the host as the URL parser wrote it, then ':' and the port when the URL
    // named one other than the scheme's default.
    std::string address;
    // Socks5: the resolved address.
    boost::asio::ip::tcp::endpoint socks_address;
    std::optional<Credentials> credentials;
    std::uint64_t timeout_ms = 0;

    static ProxyResult<Proxy> from_settings(std::string_view text, std::uint64_t timeout_ms,
                                            const HostResolver& resolve = system_resolver());
    void set_credentials(std::string username, std::string password);
};

struct TargetAddress {
    struct Domain {
        std::string host;  // at most 255 bytes
        std::uint16_t port = 0;
        bool operator==(const Domain&) const = default;
    };

    std::variant<boost::asio::ip::tcp::endpoint, Domain> value;

    // A literal socket address is `Ip`; anything else is split at its last ':' into a host of
    // at most 255 bytes, without controls, spaces or DEL, and a port.
    static ProxyResult<TargetAddress> parse(std::string_view text);
};

// "***" in place of everything before the last '@'.
std::string mask_credentials(std::string_view text);

// Splits "host:port" and "[v6]:port" after the host; the default port applies when no valid
// port follows. Resolves the host through `resolve`.
ProxyResult<boost::asio::ip::tcp::endpoint> resolve_host_port(
    std::string_view text, std::uint16_t default_port,
    const HostResolver& resolve = system_resolver());

ProxyResult<boost::asio::ip::tcp::endpoint> resolve_proxy_address(
    const Proxy& proxy, const HostResolver& resolve = system_resolver());

// The proxy's address with its port ("proxy:80", "[::1]:3128", "10.0.0.1:1080").
std::string proxy_address_text(const Proxy& proxy);
// The proxy's host without port and without brackets.
std::string proxy_host_text(const Proxy& proxy);

// A target's host and port as the CONNECT request names them.
struct TargetHostPort {
    std::string host;  // an IPv6 address in brackets
    std::uint16_t port;
};
TargetHostPort target_host_port(const TargetAddress& target);

std::string build_connect_request(const Proxy& proxy, std::string_view host, std::uint16_t port);

// The CONNECT exchange over a connected stream. The caller applies the time-out. Proxy and
// target are taken by value, so the exchange may outlive the caller's copies.
boost::asio::awaitable<ProxyResult<ByteStream>> http_connect_handshake(ByteStream stream,
                                                                       Proxy proxy,
                                                                       TargetAddress target);

// Reads a CONNECT reply header (bytes up to and including the empty line): nothing when it is
// a 200 reply, else the error.
std::optional<ProxyError> check_connect_reply(std::string_view header);

}  // namespace transport
