// The text forms of booleans and UTF-8 bytes.
#include "common/text.hpp"

#include "wmx_common/config/text_forms.hpp"

namespace tarnwick::common {

std::string format_bool(bool value) {
    return value ? "true" : "false";
}

std::optional<std::string> as_utf8_str(std::string_view bytes) {
    if (!wmx_common::config::is_valid_utf8(bytes)) {
        return std::nullopt;
    }
    return std::string(bytes);
}

}  // namespace tarnwick::common
