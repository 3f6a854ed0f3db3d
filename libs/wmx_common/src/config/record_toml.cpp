// TOML parsing and the reading and writing rules shared by the record types.
#include "record_toml.hpp"

#include <limits>

namespace wmx_common::config {

// The parser reports a syntax error by throwing; it is caught here, so callers see only nullopt. A
// text shorter than three bytes is fine, since substr then returns what there is.
std::optional<toml::table> parse_toml_document(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        text.remove_prefix(3);
    }
    try {
        return toml::parse(text);
    } catch (const toml::parse_error&) {
        return std::nullopt;
    }
}

std::string toml_string_or_empty(const toml::node* node) {
    const auto* value = node != nullptr ? node->as_string() : nullptr;
    return value != nullptr ? value->get() : std::string();
}

// An absent key gives a null node, which the other overload turns into the empty text.
std::string toml_string_or_empty(const toml::table& doc, std::string_view key) {
    return toml_string_or_empty(doc.get(key));
}

std::optional<std::int32_t> toml_int32(const toml::node* node) {
    const auto* value = node != nullptr ? node->as_integer() : nullptr;
    if (value == nullptr) {
        return std::nullopt;
    }
    const std::int64_t n = value->get();
    // Checked in 64 bits before the cast: 2147483647 passes, 2147483648 gives nullopt instead of
    // wrapping to a negative number.
    if (n < std::numeric_limits<std::int32_t>::min() ||
        n > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(n);
}

std::int32_t toml_int32_or_zero(const toml::node* node) {
    return toml_int32(node).value_or(0);
}

bool is_toml_date_time(const toml::node& node) {
    return node.is_date() || node.is_time() || node.is_date_time();
}

// In TOML, keys belong to the last header above them, so a record's top-level values must be
// written before this section.
void write_string_map_section(TomlWriter& writer, std::string_view name, const StringMap& map) {
    writer.section(name);
    for (const auto& [key, value] : map) {
        writer.string(key, value);
    }
}

}  // namespace wmx_common::config
