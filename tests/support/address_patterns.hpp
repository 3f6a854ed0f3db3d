// The product's two address patterns as regular expressions, the reference that the linear
// address matchers of wmx_common/endpoint.hpp are checked against. Only for short texts (the
// tests keep to 64 bytes): libstdc++'s matcher recurses once per character.
#pragma once

#include <regex>
#include <string_view>

namespace test_support {

inline const std::regex& ipv6_pattern() {
    static const std::regex pattern(
        R"(^((([a-fA-F0-9]{1,4}:{1,2})+[a-fA-F0-9]{1,4})|(\[([a-fA-F0-9]{1,4}:{1,2})+[a-fA-F0-9]{1,4}\]:\d+))$)",
        std::regex::ECMAScript);
    return pattern;
}

inline const std::regex& ipv4_pattern() {
    static const std::regex pattern(
        R"(^(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)(:\d+)?$)",
        std::regex::ECMAScript);
    return pattern;
}

inline bool regex_matches(const std::regex& pattern, std::string_view text) {
    return std::regex_match(text.begin(), text.end(), pattern);
}

}  // namespace test_support
