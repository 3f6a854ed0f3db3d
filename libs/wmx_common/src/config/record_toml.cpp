// TOML parsing shared by the record readers.
#include "record_toml.hpp"

namespace wmx_common::config {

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

}  // namespace wmx_common::config
