// Hand-written TOML text for the configuration records (layout described in the header).
#include "wmx_common/config/toml_writer.hpp"

#include <fmt/format.h>

#include "wmx_common/config/text_forms.hpp"

namespace wmx_common::config {
namespace {

// Builds TOML text by appending to one string, quoting each key and value as its characters
// require. The writer methods also clear a shared validity flag when a text is not UTF-8. Only
// finish acts on that flag, so writing continues after a bad text and the error appears once, at
// the end. Top-level keys must be written before the first section, because TOML assigns a key to
// the nearest header above it.
bool is_bare_key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

bool is_control(char c) {
    // Where char is signed, bytes from 0x80 up are negative and would count as control characters
    // without this cast.
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
}

bool fits_literal(std::string_view text) {
    for (const char c : text) {
        // A literal string has no escapes, so a single quote or a control character other than tab
        // rules it out. A backslash is fine: C:\x is written as 'C:\x'.
        if (c == '\'' || (is_control(c) && c != '\t')) {
            return false;
        }
    }
    return true;
}

std::string basic_string(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (is_control(c)) {
                    out += fmt::format("\\u{:04X}", static_cast<unsigned char>(c));
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

// Declared ahead because inline_array and inline_value call each other for nested arrays.
std::string inline_value(const TomlValue& v);

std::string inline_array(const TomlArray& array) {
    std::string out = "[";
    for (std::size_t i = 0; i < array.size(); ++i) {
        out += i == 0 ? "" : ", ";
        out += inline_value(array[i]);
    }
    return out + "]";
}

std::string inline_value(const TomlValue& v) {
    if (const auto* s = std::get_if<std::string>(&v.value)) {
        return toml_string(*s);
    }
    if (const auto* i = std::get_if<std::int64_t>(&v.value)) {
        return std::to_string(*i);
    }
    if (const auto* b = std::get_if<bool>(&v.value)) {
        return *b ? "true" : "false";
    }
    // std::get throws for anything but an array, so a new alternative in the variant needs its own
    // branch above.
    return inline_array(std::get<TomlArray>(v.value));
}

// Descends into nested arrays, so one bad string at any depth fails the whole value; integers and
// booleans pass.
bool all_valid(const TomlValue& v) {
    if (const auto* s = std::get_if<std::string>(&v.value)) {
        return is_valid_utf8(*s);
    }
    if (const auto* a = std::get_if<TomlArray>(&v.value)) {
        for (const auto& e : *a) {
            if (!all_valid(e)) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

TomlValue TomlValue::of_bytes(const std::vector<std::uint8_t>& bytes) {
    // Built in place: moving temporaries of the variant in a loop trips a false
    // maybe-uninitialized warning in g++ 12 at -O2.
    TomlValue result{TomlArray(bytes.size())};
    auto& array = std::get<TomlArray>(result.value);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The type is named so that the byte is held as an integer from 0 to 255, the form
        // inline_value prints as a number.
        array[i].value.emplace<std::int64_t>(bytes[i]);
    }
    return result;
}

std::string toml_key(std::string_view key) {
    // An empty key cannot be bare, so it starts as false and is written as "". A key such as a.b
    // is quoted as well, since a bare dot would mean a nested table.
    bool bare = !key.empty();
    for (const char c : key) {
        bare = bare && is_bare_key_char(c);
    }
    return bare ? std::string(key) : basic_string(key);
}

std::string toml_string(std::string_view text) {
    if (fits_literal(text)) {
        std::string out;
        out.reserve(text.size() + 2);
        out += '\'';
        out.append(text);
        out += '\'';
        return out;
    }
    return basic_string(text);
}

void TomlWriter::key(std::string_view name) {
    valid_ = valid_ && is_valid_utf8(name);
    out_ += toml_key(name);
    out_ += " = ";
}

void TomlWriter::string(std::string_view key_name, std::string_view value) {
    key(key_name);
    valid_ = valid_ && is_valid_utf8(value);
    out_ += toml_string(value);
    out_ += '\n';
}

void TomlWriter::integer(std::string_view key_name, std::int64_t value) {
    key(key_name);
    out_ += std::to_string(value);
    out_ += '\n';
}

void TomlWriter::boolean(std::string_view key_name, bool value) {
    key(key_name);
    out_ += value ? "true\n" : "false\n";
}

void TomlWriter::array(std::string_view key_name, const TomlArray& value) {
    key(key_name);
    for (const auto& e : value) {
        valid_ = valid_ && all_valid(e);
    }
    // Empty and single-element arrays stay on one line, as [] or ['a']. Longer ones take a line
    // for each element, with a trailing comma that TOML permits in arrays; arrays inside them stay
    // inline.
    if (value.size() <= 1) {
        out_ += inline_array(value);
        out_ += '\n';
        return;
    }
    out_ += "[\n";
    for (const auto& e : value) {
        out_ += "    ";
        out_ += inline_value(e);
        out_ += ",\n";
    }
    out_ += "]\n";
}

void TomlWriter::section(std::string_view name) {
    valid_ = valid_ && is_valid_utf8(name);
    // Puts a blank line before the header, except when the header opens the document.
    if (!out_.empty()) {
        out_ += '\n';
    }
    out_ += '[';
    // The name is one key, so a dot in it is quoted and does not open a nested table.
    out_ += toml_key(name);
    out_ += "]\n";
}

// Callable only on an expiring writer, because the text is moved out and the writer is spent
// afterwards.
platform::Result<std::string> TomlWriter::finish() && {
    if (!valid_) {
        return platform::Error::io(platform::IoKind::invalid_data, "text is not valid UTF-8");
    }
    return std::move(out_);
}

}  // namespace wmx_common::config
