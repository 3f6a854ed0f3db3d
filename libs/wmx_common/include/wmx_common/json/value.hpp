// The held value: one JSON value of the message text kept as a tree until the tag that says
// how to read it is known (content given before its tag), and its conversion by kind.
//
// A held value is null, a boolean, an unsigned integer, a negative integer, a 64-bit float, a
// text, an array, or an object held as its (name, value) pairs in document order, repeated
// names kept, so that converting it can refuse a repeated member as reading the text would.
// Texts obey the string rules in full (no raw control character, no unpaired surrogate).
// Converting consumes the value: texts are moved out, not copied.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "wmx_common/json/basics.hpp"
#include "wmx_common/json/number.hpp"

namespace wmx_common::json {

class Value {
  public:
    enum class Kind : std::uint8_t {
        null,
        boolean,
        unsigned_int,
        negative_int,
        floating,
        text,
        array,
        object
    };
    struct Member;
    using Array = std::vector<Value>;
    using Object = std::vector<Member>;
    using Data = std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double,
                              std::string, Array, Object>;

    Value() = default;  // null
    explicit Value(Data data);

    Kind kind() const { return static_cast<Kind>(data_.index()); }
    bool is_null() const { return kind() == Kind::null; }

    Data& data() { return data_; }
    const Data& data() const { return data_; }

    friend bool operator==(const Value& a, const Value& b);

  private:
    Data data_;
};

struct Value::Member {
    std::string name;
    Value value;

    friend bool operator==(const Member&, const Member&) = default;
};

// Defined once Member is complete: the variant's special members need it.
inline Value::Value(Data data) : data_(std::move(data)) {}
inline bool operator==(const Value& a, const Value& b) {
    return a.data_ == b.data_;
}

// Builds a held value from one JSON document (UTF-8 checked, depth counted, only whitespace
// after the value). Any kind of value is accepted at the top.
platform::Result<Value> read_held_value(std::string_view text);

// Conversions by kind. Each refuses a value of any other kind.
platform::Result<Number> to_number(const Value& value);
platform::Result<bool> to_bool(const Value& value);
platform::Result<float> to_f32(const Value& value);
platform::Result<std::string> take_text(Value& value);
// An array of unsigned integers 0-255 only.
platform::Result<std::vector<std::uint8_t>> to_byte_list(const Value& value);
// A byte list, or a text whose UTF-8 bytes become the buffer.
platform::Result<std::vector<std::uint8_t>> take_shared_bytes(Value& value);

template <std::integral T>
requires(!std::same_as<T, bool>) platform::Result<T> to_integer(const Value& value) {
    auto number = to_number(value);
    if (!number) {
        return number.take_error();
    }
    return number_to_integer<T>(*number);
}

}  // namespace wmx_common::json
