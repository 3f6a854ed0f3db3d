// The URL reader: trimming, scheme, authority (user information, host, port), path, query and
// fragment of an absolute URL, and its serialisation.
#include "transport/url.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

#include "url_host.hpp"

namespace transport {
namespace {

using detail::EncodeSet;
using detail::percent_encode;

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; });
    return out;
}

// Trims C0 controls and spaces at both ends and drops every tab and newline.
std::string clean_input(std::string_view input) {
    while (!input.empty() && (unsigned char)input.front() <= 0x20)
        input.remove_prefix(1);
    while (!input.empty() && (unsigned char)input.back() <= 0x20)
        input.remove_suffix(1);
    std::string out;
    for (const char c : input) {
        if (c != '\t' && c != '\n' && c != '\r')
            out += c;
    }
    return out;
}

bool is_single_dot(std::string_view s) {
    return s == "." || lower(s) == "%2e";
}

bool is_double_dot(std::string_view s) {
    const auto l = lower(s);
    return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

class Parser {
  public:
    explicit Parser(std::string input) : in_(std::move(input)) {}

    UrlResult run() {
        if (!read_scheme())
            return UrlError::relative_url_without_base;
        if (url_.special()) {
            // Any run of slashes and backslashes, or none, leads to the authority.
            while (p_ < in_.size() && (in_[p_] == '/' || in_[p_] == '\\'))
                ++p_;
            if (auto error = read_authority())
                return *error;
        } else if (in_.compare(p_, 2, "//") == 0) {
            p_ += 2;
            if (auto error = read_authority())
                return *error;
        } else if (p_ >= in_.size() || in_[p_] != '/') {
            read_opaque_path();
            read_query_and_fragment();
            return std::move(url_);
        }
        read_path();
        read_query_and_fragment();
        return std::move(url_);
    }

  private:
    bool read_scheme() {
        if (in_.empty() || !is_alpha(in_[0]))
            return false;
        std::size_t end = 1;
        while (end < in_.size() && (std::isalnum((unsigned char)in_[end]) || in_[end] == '+' ||
                                    in_[end] == '-' || in_[end] == '.')) {
            ++end;
        }
        if (end >= in_.size() || in_[end] != ':')
            return false;
        url_.scheme = lower(std::string_view(in_).substr(0, end));
        p_ = end + 1;
        return true;
    }

    bool ends_authority(char c) const {
        return c == '/' || c == '?' || c == '#' || (url_.special() && c == '\\');
    }

    std::optional<UrlError> read_authority() {
        std::size_t end = p_;
        while (end < in_.size() && !ends_authority(in_[end]))
            ++end;
        std::string_view authority = std::string_view(in_).substr(p_, end - p_);
        p_ = end;
        if (const auto at = authority.rfind('@'); at != authority.npos) {
            read_userinfo(authority.substr(0, at));
            authority.remove_prefix(at + 1);
            if (authority.empty())
                return UrlError::empty_host;
        }
        return read_host_and_port(authority);
    }

    // Everything before the last '@': earlier '@'s are part of it, the first ':' splits it.
    void read_userinfo(std::string_view info) {
        const auto colon = info.find(':');
        percent_encode(info.substr(0, colon), EncodeSet::userinfo, url_.username);
        if (colon != info.npos) {
            percent_encode(info.substr(colon + 1), EncodeSet::userinfo, url_.password);
        }
    }

    std::optional<UrlError> read_host_and_port(std::string_view authority) {
        bool in_brackets = false;
        std::size_t colon = authority.npos;
        for (std::size_t i = 0; i < authority.size(); ++i) {
            if (authority[i] == '[')
                in_brackets = true;
            if (authority[i] == ']')
                in_brackets = false;
            if (authority[i] == ':' && !in_brackets) {
                colon = i;
                break;
            }
        }
        const auto host_text = authority.substr(0, colon);
        if (host_text.empty() && (url_.special() || colon != authority.npos)) {
            return UrlError::empty_host;
        }
        auto host = detail::parse_host(host_text, !url_.special());
        if (host.index() == 1)
            return std::get<1>(host);
        url_.host = std::move(std::get<0>(host));
        if (colon != authority.npos)
            return read_port(authority.substr(colon + 1));
        return std::nullopt;
    }

    std::optional<UrlError> read_port(std::string_view digits) {
        if (digits.empty())
            return std::nullopt;
        std::uint32_t port = 0;
        for (const char c : digits) {
            if (!is_digit(c))
                return UrlError::invalid_port;
            port = port * 10 + std::uint32_t(c - '0');
            if (port > 65535)
                return UrlError::invalid_port;
        }
        if (default_port(url_.scheme) != std::uint16_t(port))
            url_.port = std::uint16_t(port);
        return std::nullopt;
    }

    void read_path() {
        std::vector<std::string> segments;
        const bool special = url_.special();
        std::size_t end = p_;
        while (end < in_.size() && in_[end] != '?' && in_[end] != '#')
            ++end;
        std::string_view rest = std::string_view(in_).substr(p_, end - p_);
        p_ = end;
        if (rest.empty() && !special) {
            return;  // "foo://host" keeps an empty path
        }
        if (!rest.empty() && (rest[0] == '/' || (special && rest[0] == '\\')))
            rest.remove_prefix(1);
        for (;;) {
            std::size_t cut = 0;
            while (cut < rest.size() && rest[cut] != '/' && !(special && rest[cut] == '\\'))
                ++cut;
            const auto segment = rest.substr(0, cut);
            const bool last = cut == rest.size();
            if (is_double_dot(segment)) {
                if (!segments.empty())
                    segments.pop_back();
                if (last)
                    segments.emplace_back();
            } else if (is_single_dot(segment)) {
                if (last)
                    segments.emplace_back();
            } else {
                std::string encoded;
                percent_encode(segment, EncodeSet::path, encoded);
                segments.push_back(std::move(encoded));
            }
            if (last)
                break;
            rest.remove_prefix(cut + 1);
        }
        for (const auto& segment : segments) {
            url_.path += '/';
            url_.path += segment;
        }
    }

    void read_opaque_path() {
        std::size_t end = p_;
        while (end < in_.size() && in_[end] != '?' && in_[end] != '#')
            ++end;
        url_.opaque_path = true;
        percent_encode(std::string_view(in_).substr(p_, end - p_), EncodeSet::c0_control,
                       url_.path);
        p_ = end;
    }

    void read_query_and_fragment() {
        if (p_ < in_.size() && in_[p_] == '?') {
            const auto end = std::min(in_.find('#', p_), in_.size());
            url_.query.emplace();
            percent_encode(std::string_view(in_).substr(p_ + 1, end - p_ - 1),
                           url_.special() ? EncodeSet::special_query : EncodeSet::query,
                           *url_.query);
            p_ = end;
        }
        if (p_ < in_.size() && in_[p_] == '#') {
            url_.fragment.emplace();
            percent_encode(std::string_view(in_).substr(p_ + 1), EncodeSet::fragment,
                           *url_.fragment);
        }
    }

    std::string in_;
    std::size_t p_ = 0;
    Url url_;
};

}  // namespace

std::string_view url_error_text(UrlError error) {
    switch (error) {
        case UrlError::relative_url_without_base:
            return "relative URL without a base";
        case UrlError::empty_host:
            return "empty host";
        case UrlError::invalid_port:
            return "invalid port number";
        case UrlError::invalid_ipv4_address:
            return "invalid IPv4 address";
        case UrlError::invalid_ipv6_address:
            return "invalid IPv6 address";
        case UrlError::invalid_domain_character:
            return "invalid domain character";
        case UrlError::invalid_international_domain_name:
            return "invalid international domain name";
    }
    return "invalid URL";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    return std::nullopt;
}

bool Url::special() const {
    return default_port(scheme).has_value();
}

std::string Url::text() const {
    std::string out = scheme;
    out += ':';
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) {
                out += ':';
                out += password;
            }
            out += "@";
        }
        out += *host;
        if (port) {
            out += ':';
            out += std::to_string(*port);
        }
    } else if (!opaque_path && path.size() > 1 && path[1] == '/') {
        out += "/.";  // keeps "//" at the start of a path from reading as an authority
    }
    out += path;
    if (query) {
        out += '?';
        out += *query;
    }
    if (fragment) {
        out += '#';
        out += *fragment;
    }
    return out;
}

UrlResult parse_url(std::string_view input) {
    return Parser(clean_input(input)).run();
}

}  // namespace transport
