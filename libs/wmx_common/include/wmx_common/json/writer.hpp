// The writer of the IPC message text: compact JSON appended to one growable byte buffer.
//
// The buffer is a `std::string` used as a byte vector (any byte value, no terminator of its
// own); every step appends to it and none can fail. The output is deterministic down to the
// byte: no whitespace, strings escaped only where they must be, integers in plain decimal and
// 32-bit floats in their shortest round-trip form. String maps are written in their own
// iteration order.
#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace wmx_common::json {

// A JSON string: the text's bytes, with `"`, `\`, and the bytes 0x00-0x1F escaped (\b \t \n
// \f \r, the others as \u00xx in lowercase hex); everything else, non-ASCII included, raw.
void write_json_string(std::string& out, std::string_view text);

// Plain decimal, a minus sign first when negative.
template <std::integral T>
requires(!std::same_as<T, bool>) void write_integer(std::string& out, T value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

// The shortest text that reads back as the same float; `null` for NaN and infinities.
void write_f32(std::string& out, float value);

void write_bool(std::string& out, bool value);
void write_null(std::string& out);

// "[", the bytes as decimal numbers separated by ",", "]".
void write_byte_list(std::string& out, std::span<const std::uint8_t> bytes);

// Two byte lists as one array: "[[1,2],[3]]".
void write_bytes_pair(std::string& out, std::span<const std::uint8_t> first,
                      std::span<const std::uint8_t> second);

// An object of string members, entries in the map's own iteration order.
template <class Map>
void write_string_map(std::string& out, const Map& map) {
    out.push_back('{');
    bool first = true;
    for (const auto& [key, value] : map) {
        if (!first) {
            out.push_back(',');
        }
        first = false;
        write_json_string(out, key);
        out.push_back(':');
        write_json_string(out, value);
    }
    out.push_back('}');
}

// An object being written: "{" on construction, then one `member` call per member before its
// value is appended, then `end`.
class ObjectWriter {
  public:
    explicit ObjectWriter(std::string& out) : out_(out) { out_.push_back('{'); }

    // Appends "," unless this is the first member, then the name and ":"; returns the buffer
    // for the member's value.
    std::string& member(std::string_view name) {
        if (has_members_) {
            out_.push_back(',');
        }
        has_members_ = true;
        write_json_string(out_, name);
        out_.push_back(':');
        return out_;
    }

    void end() { out_.push_back('}'); }
    bool has_members() const { return has_members_; }
    std::string& buffer() { return out_; }

  private:
    std::string& out_;
    bool has_members_ = false;
};

// An array being written: "[" on construction, `element` before each element, then `end`.
class ArrayWriter {
  public:
    explicit ArrayWriter(std::string& out) : out_(out) { out_.push_back('['); }

    std::string& element() {
        if (!first_) {
            out_.push_back(',');
        }
        first_ = false;
        return out_;
    }

    void end() { out_.push_back(']'); }

  private:
    std::string& out_;
    bool first_ = true;
};

// A member holding a string map, written into an object under construction.
template <class Map>
void write_string_map_field(ObjectWriter& object, std::string_view name, const Map& map) {
    write_string_map(object.member(name), map);
}

// Tagged object form of a variant without payload: {"t":"Close"}.
void write_tagged(std::string& out, std::string_view variant);

// Tagged object form of a variant with payload: {"t":"NatType","c":3}. `write_payload` gets
// the buffer and appends the payload value.
template <class WritePayload>
void write_tagged(std::string& out, std::string_view variant, WritePayload&& write_payload) {
    ObjectWriter object(out);
    write_json_string(object.member("t"), variant);
    write_payload(object.member("c"));
    object.end();
}

// Name-keyed form of a variant without payload: "Left".
inline void write_name_keyed(std::string& out, std::string_view variant) {
    write_json_string(out, variant);
}

// Name-keyed form of a variant with payload: {"Raw":12}.
template <class WritePayload>
void write_name_keyed(std::string& out, std::string_view variant, WritePayload&& write_payload) {
    ObjectWriter object(out);
    write_payload(object.member(variant));
    object.end();
}

// `null` when absent, else the value itself with no wrapper.
template <class T, class WriteValue>
void write_optional(std::string& out, const std::optional<T>& value, WriteValue&& write_value) {
    if (value) {
        write_value(out, *value);
    } else {
        write_null(out);
    }
}

}  // namespace wmx_common::json
