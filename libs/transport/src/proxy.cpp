// The proxy of the settings: reading its text, its address and host texts, name resolution,
// where a proxied connection leads, and the display texts of the proxy errors.
#include "transport/proxy.hpp"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <algorithm>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>

#include "platform/log.hpp"
#include "transport/url.hpp"
#include "wmx_common/framed_stream.hpp"

namespace transport {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using Kind = ProxyError::Kind;

// A decimal port of 0 to 65535 with at most one leading '+'.
std::optional<std::uint16_t> parse_port(std::string_view text) {
    if (!text.empty() && text[0] == '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint32_t port = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        port = port * 10 + std::uint32_t(c - '0');
        if (port > 65535) {
            return std::nullopt;
        }
    }
    return std::uint16_t(port);
}

// Host and the text after it: "[v6]" ends after ']', any other host at the first ':'.
struct SplitHost {
    std::string_view host;  // brackets kept
    std::optional<std::string_view> port;
};

SplitHost split_host(std::string_view text) {
    std::size_t end = text.find(':');
    if (!text.empty() && text[0] == '[') {
        if (const auto close = text.find(']'); close != text.npos) {
            end = close + 1 < text.size() && text[close + 1] == ':' ? close + 1 : text.npos;
            if (end == text.npos) {
                return {text.substr(0, close + 1), std::nullopt};
            }
        }
    }
    if (end == text.npos) {
        return {text, std::nullopt};
    }
    return {text.substr(0, end), text.substr(end + 1)};
}

std::string_view unbracket(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        return host.substr(1, host.size() - 2);
    }
    return host;
}

// A literal "a.b.c.d:port" or "[v6]:port".
std::optional<tcp::endpoint> literal_socket_address(std::string_view text) {
    const auto colon = text.rfind(':');
    if (colon == text.npos) {
        return std::nullopt;
    }
    const auto host = text.substr(0, colon);
    const auto port = parse_port(text.substr(colon + 1));
    if (!port) {
        return std::nullopt;
    }
    boost::system::error_code ec;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        const auto v6 = asio::ip::make_address_v6(std::string(unbracket(host)), ec);
        return ec ? std::nullopt : std::optional<tcp::endpoint>(tcp::endpoint(v6, *port));
    }
    const auto v4 = asio::ip::make_address_v4(std::string(host), ec);
    return ec ? std::nullopt : std::optional<tcp::endpoint>(tcp::endpoint(v4, *port));
}

ProxyResult<tcp::endpoint> first_address(const HostResolver& resolve, const std::string& host,
                                         std::uint16_t port, Kind empty_kind,
                                         std::string empty_detail) {
    auto found = resolve(host, port);
    if (!found) {
        return ProxyError::from_io(found.take_error());
    }
    if (found->empty()) {
        return ProxyError::with_text(empty_kind, std::move(empty_detail));
    }
    return found->front();
}

ProxyResult<Proxy> proxy_from_url(const Url& url, const HostResolver& resolve) {
    Proxy proxy;
    if (url.scheme == "http" || url.scheme == "https") {
        proxy.kind = url.scheme == "http" ? Proxy::Kind::Http : Proxy::Kind::Https;
        proxy.address = *url.host;
        if (url.port) {
            proxy.address += ":" + std::to_string(*url.port);
        }
    } else if (url.scheme == "socks5") {
        auto address =
            first_address(resolve, std::string(unbracket(*url.host)), url.port.value_or(1080),
                          Kind::UrlParseScheme, std::string(url_error_text(UrlError::empty_host)));
        if (!address) {
            return address.error();
        }
        proxy.kind = Proxy::Kind::Socks5;
        proxy.socks_address = address.value();
    } else {
        return ProxyError::with_text(Kind::UrlBadScheme, url.scheme);
    }
    if (!url.password.empty()) {
        proxy.set_credentials(percent_decode(url.username), percent_decode(url.password));
    }
    return proxy;
}

bool has_unsafe_byte(std::string_view host) {
    return std::any_of(host.begin(), host.end(),
                       [](char c) { return (unsigned char)c <= 0x20 || c == 0x7f; });
}

}  // namespace

ProxyError ProxyError::from_io(platform::Error error) {
    ProxyError e{Kind::IoError, error.text, 0, std::move(error)};
    return e;
}

ProxyError ProxyError::with_text(Kind kind, std::string detail) {
    return ProxyError{kind, std::move(detail), 0, {}};
}

ProxyError ProxyError::with_number(Kind kind, std::uint64_t number) {
    return ProxyError{kind, {}, number, {}};
}

std::string ProxyError::text() const {
    switch (kind) {
        case Kind::IoError:
            return fmt::format("IO Error: {}", detail);
        case Kind::TargetParseError:
            return fmt::format("Target parse error: {}", detail);
        case Kind::HttpParseError:
            return fmt::format("HTTP parse error: {}", detail);
        case Kind::MaximumResponseHeaderLengthExceeded:
            return fmt::format("The maximum response header length is exceeded: {}", number);
        case Kind::EndOfFile:
            return "The end of file is reached";
        case Kind::UrlBadScheme:
            return fmt::format("The url is error: {}", detail);
        case Kind::UrlParseScheme:
            return fmt::format("The url parse error: {}", detail);
        case Kind::NoHttpCode:
            return "No HTTP code was found in the response";
        case Kind::HttpCode200:
            return fmt::format("The HTTP code is not equal 200: {}", number);
        case Kind::AddressResolutionFailed:
            return fmt::format("The proxy address resolution failed: {}", detail);
        case Kind::NativeTlsError:
            return fmt::format("The native tls error: {}", detail);
    }
    return detail;
}

platform::Error ProxyError::to_error() const {
    const auto io_kind = kind == Kind::IoError ? io.kind : platform::IoKind::other;
    return platform::Error::io(io_kind, text(), kind == Kind::IoError ? io.os_error : 0);
}

HostResolver system_resolver() {
    return [](const std::string& host,
              std::uint16_t port) -> platform::Result<std::vector<tcp::endpoint>> {
        boost::system::error_code ec;
        if (const auto address = asio::ip::make_address(host, ec); !ec) {
            return std::vector<tcp::endpoint>{tcp::endpoint(address, port)};
        }
        asio::io_context context;
        tcp::resolver resolver(context);
        const auto results = resolver.resolve(host, std::to_string(port), ec);
        if (ec) {
            return wmx_common::error_from_asio(ec);
        }
        std::vector<tcp::endpoint> found;
        for (const auto& entry : results) {
            found.push_back(entry.endpoint());
        }
        return found;
    };
}

std::string mask_credentials(std::string_view text) {
    const auto at = text.rfind('@');
    if (at == text.npos) {
        return std::string(text);
    }
    return "***" + std::string(text.substr(at));
}

ProxyResult<Proxy> Proxy::from_settings(std::string_view text, std::uint64_t timeout_ms,
                                        const HostResolver& resolve) {
    auto url = parse_url(text);
    // Only a text without a scheme is read again as a SOCKS5 address: "http://h:99999" is a
    // broken HTTP proxy, not a SOCKS5 proxy named "http".
    if (!url && url.error() == UrlError::relative_url_without_base) {
        url = parse_url("socks5://" + std::string(text));
    }
    if (!url) {
        return ProxyError::with_text(ProxyError::Kind::UrlParseScheme,
                                     std::string(url_error_text(url.error())));
    }
    if (!url->host || url->host->empty()) {
        return ProxyError::with_text(ProxyError::Kind::UrlBadScheme, mask_credentials(url->text()));
    }
    auto proxy = proxy_from_url(url.value(), resolve);
    if (proxy) {
        proxy->timeout_ms = timeout_ms;
    }
    return proxy;
}

void Proxy::set_credentials(std::string username, std::string password) {
    credentials = Credentials{std::move(username), std::move(password)};
}

ProxyResult<TargetAddress> TargetAddress::parse(std::string_view text) {
    if (const auto literal = literal_socket_address(text)) {
        return TargetAddress{*literal};
    }
    const auto invalid =
        ProxyError::with_text(ProxyError::Kind::TargetParseError, "invalid address format");
    const auto colon = text.rfind(':');
    if (colon == text.npos) {
        return invalid;
    }
    const auto host = text.substr(0, colon);
    const auto port = parse_port(text.substr(colon + 1));
    if (!port) {
        return invalid;
    }
    if (host.size() > 255) {
        return ProxyError::with_text(ProxyError::Kind::TargetParseError, "overlong domain");
    }
    // The host goes verbatim into the CONNECT request lines.
    if (has_unsafe_byte(host)) {
        return invalid;
    }
    return TargetAddress{Domain{std::string(host), *port}};
}

ProxyResult<tcp::endpoint> resolve_host_port(std::string_view text, std::uint16_t default_port,
                                             const HostResolver& resolve) {
    const auto split = split_host(text);
    const auto port = split.port ? parse_port(*split.port) : std::nullopt;
    return first_address(resolve, std::string(unbracket(split.host)), port.value_or(default_port),
                         Kind::AddressResolutionFailed, std::string(text));
}

ProxyResult<tcp::endpoint> resolve_proxy_address(const Proxy& proxy, const HostResolver& resolve) {
    LOG_TRACE(kProxyLogTarget, "Resolving socket address");
    switch (proxy.kind) {
        case Proxy::Kind::Http:
            return resolve_host_port(proxy.address, 80, resolve);
        case Proxy::Kind::Https:
            return resolve_host_port(proxy.address, 443, resolve);
        case Proxy::Kind::Socks5:
            break;
    }
    return proxy.socks_address;
}

std::string proxy_address_text(const Proxy& proxy) {
    if (proxy.kind == Proxy::Kind::Socks5) {
        return fmt::format("{}", fmt::streamed(proxy.socks_address));
    }
    if (split_host(proxy.address).port) {
        return proxy.address;
    }
    return fmt::format("{}:{}", proxy.address, proxy.kind == Proxy::Kind::Http ? 80 : 443);
}

std::string proxy_host_text(const Proxy& proxy) {
    if (proxy.kind == Proxy::Kind::Socks5) {
        return proxy.socks_address.address().to_string();
    }
    return std::string(unbracket(split_host(proxy.address).host));
}

TargetHostPort target_host_port(const TargetAddress& target) {
    if (const auto* domain = std::get_if<TargetAddress::Domain>(&target.value)) {
        return {domain->host, domain->port};
    }
    const auto& ip = std::get<tcp::endpoint>(target.value);
    const auto address = ip.address().to_string();
    return {ip.address().is_v6() ? "[" + address + "]" : address, ip.port()};
}

}  // namespace transport
