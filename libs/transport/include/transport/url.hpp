// A URL parser for proxy and server texts, following the WHATWG URL rules for absolute URLs.
//
// It covers what the transport reads: leading and trailing C0 controls and spaces are trimmed and
// tabs and newlines dropped; the scheme; the special schemes http, https, ws, wss and ftp (whose
// authority may follow any number of slashes or none); user information up to the last '@'; the
// WHATWG IPv4 parser ("0x7f.1" is 127.0.0.1); IPv6 literals; ASCII host names lower-cased and
// other names through UTS #46; a port dropped only when it is the scheme's own default; opaque
// hosts of other schemes kept as written. A text without a scheme is a failure, as there is no
// base URL to resolve it against. The "file" scheme is not handled specially.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace transport {

enum class UrlError {
    relative_url_without_base,  // no scheme
    empty_host,
    invalid_port,
    invalid_ipv4_address,
    invalid_ipv6_address,
    invalid_domain_character,
    invalid_international_domain_name,
};

// The error's text, such as "empty host" or "invalid port number".
std::string_view url_error_text(UrlError error);

struct Url {
    std::string scheme;    // lower case
    std::string username;  // percent-encoded, as serialised
    std::string password;  // percent-encoded, as serialised
    // The serialised host: a lower-case domain, dotted IPv4, "[v6]" or an opaque host; nullopt
    // for URLs without an authority.
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;  // nullopt when absent or the scheme's default
    bool opaque_path = false;
    std::string path;  // serialised: "/a/b", or the opaque path
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool special() const;
    // The whole URL serialised ("href").
    std::string text() const;
};

class UrlResult {
  public:
    UrlResult(Url url) : v_(std::move(url)) {}
    UrlResult(UrlError error) : v_(error) {}
    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    const Url& value() const { return std::get<0>(v_); }
    const Url* operator->() const { return &value(); }
    UrlError error() const { return std::get<1>(v_); }

  private:
    std::variant<Url, UrlError> v_;
};

UrlResult parse_url(std::string_view input);

// The default port of a special scheme (http and ws 80, https and wss 443, ftp 21).
std::optional<std::uint16_t> default_port(std::string_view scheme);

// Percent-decodes a text; a '%' not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace transport
