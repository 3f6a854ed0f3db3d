// The debug form of `InputKey` that log lines show.
#include <unicode/uchar.h>

#include <fmt/format.h>

#include "platform/utf8.hpp"
#include "tavro/input_key.hpp"

namespace tavro {

namespace {

// Controls, format characters, line and paragraph separators, private-use and unassigned code
// points: what a log line must not carry as they are.
bool needs_escape(char32_t c) {
    switch (u_charType(static_cast<UChar32>(c))) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_SURROGATE:
            return true;
        default:
            return false;
    }
}

std::string quoted_character(char32_t c) {
    switch (c) {
        case U'\0':
            return "'\\0'";
        case U'\t':
            return "'\\t'";
        case U'\n':
            return "'\\n'";
        case U'\r':
            return "'\\r'";
        case U'\'':
            return "'\\''";
        case U'\\':
            return "'\\\\'";
        default:
            break;
    }
    if (c > 0x10FFFF || needs_escape(c)) {
        return fmt::format("'\\u{{{:x}}}'", static_cast<std::uint32_t>(c));
    }
    std::string text = "'";
    platform::append_utf8(text, c);
    text += '\'';
    return text;
}

}  // namespace

std::string debug_form(const InputKey& key) {
    if (const auto* named = std::get_if<NamedKey>(&key.value)) {
        return std::string(key_name(*named));
    }
    if (const auto* layout = std::get_if<LayoutKey>(&key.value)) {
        return "Layout(" + quoted_character(layout->character) + ")";
    }
    return fmt::format("Raw({})", std::get<RawKey>(key.value).code);
}

}  // namespace tavro
