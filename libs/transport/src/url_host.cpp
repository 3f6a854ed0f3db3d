// The host parser of the URL reader: IPv6 literals, the WHATWG IPv4 parser, domains (ASCII names
// lower-cased, others through ICU's UTS #46 mapping) and opaque hosts.
#include "url_host.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

namespace transport::detail {
namespace {

using HostResult = std::variant<std::string, UrlError>;

bool in_set(unsigned char c, EncodeSet set) {
    if (c < 0x20 || c > 0x7e) {
        return true;
    }
    const auto has = [c](std::string_view chars) { return chars.find(char(c)) != chars.npos; };
    switch (set) {
        case EncodeSet::c0_control:
            return false;
        case EncodeSet::fragment:
            return has(" \"<>`");
        case EncodeSet::query:
            return has(" \"#<>");
        case EncodeSet::special_query:
            return has(" \"#<>'");
        case EncodeSet::path:
            return has(" \"#<>?`{}");
        case EncodeSet::userinfo:
            return has(" \"#<>?`{}/:;=@[\\]^|");
    }
    return false;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// --- IPv6 -------------------------------------------------------------------------------------

using Pieces = std::array<std::uint16_t, 8>;

// Reads the dotted IPv4 tail of an IPv6 literal into two pieces at `piece`.
bool parse_ipv4_tail(std::string_view in, std::size_t& p, Pieces& pieces, int& piece) {
    if (piece > 6)
        return false;
    int numbers_seen = 0;
    while (p < in.size()) {
        int value = -1;
        if (numbers_seen > 0) {
            if (in[p] != '.' || numbers_seen >= 4)
                return false;
            ++p;
        }
        if (p >= in.size() || in[p] < '0' || in[p] > '9')
            return false;
        while (p < in.size() && in[p] >= '0' && in[p] <= '9') {
            const int digit = in[p] - '0';
            if (value == -1) {
                value = digit;
            } else if (value == 0) {
                return false;
            } else {
                value = value * 10 + digit;
            }
            if (value > 255)
                return false;
            ++p;
        }
        pieces[piece] = std::uint16_t(pieces[piece] * 0x100 + value);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4)
            ++piece;
    }
    return numbers_seen == 4;
}

std::optional<Pieces> parse_ipv6(std::string_view in) {
    Pieces pieces{};
    int piece = 0;
    int compress = -1;
    std::size_t p = 0;
    if (p < in.size() && in[p] == ':') {
        if (in.substr(0, 2) != "::")
            return std::nullopt;
        p += 2;
        compress = ++piece;
    }
    while (p < in.size()) {
        if (piece == 8)
            return std::nullopt;
        if (in[p] == ':') {
            if (compress != -1)
                return std::nullopt;
            ++p;
            compress = ++piece;
            continue;
        }
        int value = 0;
        int length = 0;
        while (length < 4 && p < in.size() && hex_value(in[p]) >= 0) {
            value = value * 0x10 + hex_value(in[p]);
            ++p;
            ++length;
        }
        if (p < in.size() && in[p] == '.') {
            if (length == 0)
                return std::nullopt;
            p -= std::size_t(length);
            if (!parse_ipv4_tail(in, p, pieces, piece))
                return std::nullopt;
            break;
        }
        if (p < in.size() && in[p] == ':') {
            ++p;
            if (p >= in.size())
                return std::nullopt;
        } else if (p < in.size()) {
            return std::nullopt;
        }
        pieces[piece++] = std::uint16_t(value);
    }
    if (compress != -1) {
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(pieces[piece], pieces[compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    return pieces;
}

std::string serialize_ipv6(const Pieces& pieces) {
    // The first longest run of two or more zero pieces is written as "::".
    int best = -1, best_length = 1;
    for (int i = 0; i < 8;) {
        int j = i;
        while (j < 8 && pieces[j] == 0)
            ++j;
        if (j - i > best_length) {
            best = i;
            best_length = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    std::string out = "[";
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && pieces[i] == 0)
            continue;
        ignore0 = false;
        if (i == best) {
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "%x", pieces[i]);
        out += buffer;
        if (i != 7)
            out += ':';
    }
    return out + "]";
}

// --- IPv4 -------------------------------------------------------------------------------------

// One part of a dotted IPv4 text: decimal, octal with a leading 0, hex after "0x".
std::optional<std::uint64_t> parse_ipv4_number(std::string_view in) {
    if (in.empty())
        return std::nullopt;
    int radix = 10;
    if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
        in.remove_prefix(2);
        radix = 16;
    } else if (in.size() >= 2 && in[0] == '0') {
        in.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (const char c : in) {
        const int digit = hex_value(c);
        if (digit < 0 || digit >= radix)
            return std::nullopt;
        // Saturate: any value above 2^32 fails the same way.
        value = std::min<std::uint64_t>(value * std::uint64_t(radix) + std::uint64_t(digit),
                                        std::uint64_t(1) << 40);
    }
    return value;
}

std::vector<std::string_view> split_dots(std::string_view in) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto dot = in.find('.');
        parts.push_back(in.substr(0, dot));
        if (dot == in.npos)
            return parts;
        in.remove_prefix(dot + 1);
    }
}

bool ends_in_number(std::string_view in) {
    auto parts = split_dots(in);
    if (parts.back().empty()) {
        if (parts.size() == 1)
            return false;
        parts.pop_back();
    }
    const auto last = parts.back();
    if (!last.empty() &&
        std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return true;
    }
    return parse_ipv4_number(last).has_value();
}

HostResult parse_ipv4(std::string_view in) {
    auto parts = split_dots(in);
    if (parts.back().empty() && parts.size() > 1)
        parts.pop_back();
    if (parts.size() > 4)
        return UrlError::invalid_ipv4_address;
    std::vector<std::uint64_t> numbers;
    for (const auto part : parts) {
        const auto number = parse_ipv4_number(part);
        if (!number)
            return UrlError::invalid_ipv4_address;
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255)
            return UrlError::invalid_ipv4_address;
    }
    if (numbers.back() >= (std::uint64_t(1) << (8 * (5 - numbers.size())))) {
        return UrlError::invalid_ipv4_address;
    }
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        address += numbers[i] << (8 * (3 - i));
    }
    return std::to_string(address >> 24) + '.' + std::to_string((address >> 16) & 255) + '.' +
           std::to_string((address >> 8) & 255) + '.' + std::to_string(address & 255);
}

// --- domains ----------------------------------------------------------------------------------

bool is_forbidden_host(unsigned char c) {
    return c == 0 ||
           std::string_view("\t\n\r #/:<>?@[\\]^|").find(char(c)) != std::string_view::npos;
}

bool is_forbidden_domain(unsigned char c) {
    return is_forbidden_host(c) || c <= 0x1f || c == '%' || c == 0x7f;
}

bool needs_uts46(std::string_view domain) {
    for (const auto label : split_dots(domain)) {
        if (label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' &&
            label[2] == '-' && label[3] == '-') {
            return true;
        }
    }
    return std::any_of(domain.begin(), domain.end(),
                       [](char c) { return (unsigned char)c > 0x7f; });
}

// UTS #46 ToASCII with the URL rules: no hyphen checks, no DNS length checks, no STD3 rules.
std::optional<std::string> uts46_to_ascii(std::string_view domain) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &status);
    if (U_FAILURE(status))
        return std::nullopt;
    std::string out(domain.size() * 4 + 64, '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), int32_t(domain.size()),
                                                  out.data(), int32_t(out.size()), &info, &status);
    uidna_close(idna);
    constexpr std::uint32_t ignored =
        UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
        UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    if (U_FAILURE(status) || (info.errors & ~ignored) != 0)
        return std::nullopt;
    out.resize(std::size_t(length));
    return out;
}

HostResult parse_domain(std::string_view input) {
    const std::string domain = percent_decode(input);
    std::string ascii;
    if (needs_uts46(domain)) {
        auto mapped = uts46_to_ascii(domain);
        if (!mapped || mapped->empty())
            return UrlError::invalid_international_domain_name;
        ascii = std::move(*mapped);
    } else {
        ascii = domain;
        std::transform(ascii.begin(), ascii.end(), ascii.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; });
    }
    if (ascii.empty())
        return UrlError::empty_host;
    for (const char c : ascii) {
        if (is_forbidden_domain((unsigned char)c))
            return UrlError::invalid_domain_character;
    }
    if (ends_in_number(ascii))
        return parse_ipv4(ascii);
    return ascii;
}

HostResult parse_opaque_host(std::string_view input) {
    for (const char c : input) {
        if (is_forbidden_host((unsigned char)c))
            return UrlError::invalid_domain_character;
    }
    std::string out;
    percent_encode(input, EncodeSet::c0_control, out);
    return out;
}

}  // namespace

void percent_encode(std::string_view text, EncodeSet set, std::string& out) {
    static constexpr char digits[] = "0123456789ABCDEF";
    for (const char c : text) {
        const auto byte = (unsigned char)c;
        if (in_set(byte, set)) {
            out += '%';
            out += digits[byte >> 4];
            out += digits[byte & 15];
        } else {
            out += c;
        }
    }
}

std::variant<std::string, UrlError> parse_host(std::string_view input, bool opaque) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2)
            return UrlError::invalid_ipv6_address;
        const auto pieces = parse_ipv6(input.substr(1, input.size() - 2));
        if (!pieces)
            return UrlError::invalid_ipv6_address;
        return serialize_ipv6(*pieces);
    }
    if (opaque)
        return parse_opaque_host(input);
    return parse_domain(input);
}

}  // namespace transport::detail

namespace transport {

std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && detail::hex_value(text[i + 1]) >= 0 &&
            detail::hex_value(text[i + 2]) >= 0) {
            out += char(detail::hex_value(text[i + 1]) * 16 + detail::hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace transport
