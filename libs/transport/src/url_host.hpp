// The host parser of the URL reader and the percent-encoding sets it shares with it.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "transport/url.hpp"

namespace transport::detail {

enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

// Appends `text` with every byte of the set percent-encoded ("%XX", upper-case hex).
void percent_encode(std::string_view text, EncodeSet set, std::string& out);

// Parses a host text: "[v6]", a domain (IPv4 when it ends in a number), or, for URLs of other
// schemes (`opaque`), an opaque host. Returns the serialised host.
std::variant<std::string, UrlError> parse_host(std::string_view input, bool opaque);

}  // namespace transport::detail
