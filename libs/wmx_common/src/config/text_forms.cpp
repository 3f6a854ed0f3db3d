// Lossy decoding, counting and quoting of texts.
#include "wmx_common/config/text_forms.hpp"

#include <cstdint>

namespace wmx_common::config {

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const platform::Utf8Sequence sequence = platform::utf8_sequence(bytes);
        if (sequence.valid) {
            out.append(bytes.substr(0, sequence.length));
        } else {
            out += "\xEF\xBF\xBD";
        }
        bytes.remove_prefix(sequence.length);
    }
    return out;
}

std::size_t utf8_char_count(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) {
        count += (static_cast<std::uint8_t>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    return count;
}

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

}  // namespace wmx_common::config
