// Held values: building one from a whole text, and the conversions by kind.
#include "wmx_common/json/value.hpp"

#include "platform/utf8.hpp"
#include "scan.hpp"
#include "tree.hpp"

namespace wmx_common::json {

namespace {

platform::Error kind_refusal(std::string_view expected) {
    return refusal("invalid type: expected " + std::string(expected));
}

}  // namespace

// UTF-8 is checked over the whole text before anything is parsed. hold_value then moves p past one
// value, and only whitespace may remain up to end: "1 2" stops at the 2 and is refused.
platform::Result<Value> read_held_value(std::string_view text) {
    if (!platform::is_valid_utf8(text)) {
        return refusal("invalid UTF-8");
    }
    const char* p = text.data();
    const char* const end = p + text.size();
    auto value = scan::hold_value(p, end, 0);
    if (!value) {
        return value;
    }
    scan::skip_whitespace(p, end);
    if (p != end) {
        return refusal("trailing characters");
    }
    return value;
}

// The kind selects which alternative std::get asks for. The two must agree for each numeric kind,
// since std::get throws on a mismatch.
platform::Result<Number> to_number(const Value& value) {
    switch (value.kind()) {
        case Value::Kind::unsigned_int:
            return Number::from_unsigned(std::get<std::uint64_t>(value.data()));
        case Value::Kind::negative_int:
            return Number::from_negative(std::get<std::int64_t>(value.data()));
        case Value::Kind::floating:
            return Number::from_float(std::get<double>(value.data()));
        default:
            return kind_refusal("a number");
    }
}

platform::Result<bool> to_bool(const Value& value) {
    if (const bool* b = std::get_if<bool>(&value.data())) {
        return *b;
    }
    return kind_refusal("a boolean");
}

platform::Result<float> to_f32(const Value& value) {
    auto number = to_number(value);
    if (!number) {
        return number.take_error();
    }
    return number_to_f32(*number);
}

// Moves the string out, so the value still holds a string afterwards but with unspecified content;
// take it once. A value of another kind is left untouched.
platform::Result<std::string> take_text(Value& value) {
    if (auto* text = std::get_if<std::string>(&value.data())) {
        return std::move(*text);
    }
    return kind_refusal("a string");
}

// One item that does not convert fails the whole list, and the bytes gathered so far are dropped.
// An empty array gives an empty list.
platform::Result<std::vector<std::uint8_t>> to_byte_list(const Value& value) {
    const auto* items = std::get_if<Value::Array>(&value.data());
    if (items == nullptr) {
        return kind_refusal("a byte list");
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(items->size());
    for (const Value& item : *items) {
        auto byte = to_integer<std::uint8_t>(item);
        if (!byte) {
            return byte.take_error();
        }
        bytes.push_back(*byte);
    }
    return bytes;
}

// Accepts two spellings of the same bytes: the text "AB" gives 65 and 66, as does the array [65,
// 66]. The text's bytes are taken as they are, without decoding.
platform::Result<std::vector<std::uint8_t>> take_shared_bytes(Value& value) {
    if (auto* text = std::get_if<std::string>(&value.data())) {
        return std::vector<std::uint8_t>(text->begin(), text->end());
    }
    return to_byte_list(value);
}

}  // namespace wmx_common::json
