// The source abstraction that payload readers are written against, and the readers by kind
// built on it.
//
// A payload reader is written once, as a template over a `ValueSource`: either the text
// cursor of the direct path (`TextSource`) or a held value (`HeldSource`). The places where
// the two paths accept different input are operations of the source, not branches in the
// readers: the array-form tag (`read_array_form_tag`), the value of a one-member object that
// names a variant without payload (`read_unit_value`), and the string form of a shared byte
// buffer (`read_shared_bytes`).
//
// Every reader here reads exactly one value from the source and refuses anything but its own
// kind. Arrays and objects are walked with cursors:
//
//     auto cursor = source.begin_array();           // then, per element:
//     auto more = source.next_element(*cursor);     // true: the source stands at an element
//
//     auto cursor = source.begin_object();          // then, per member:
//     auto name = source.next_member(*cursor);      // a name: the source stands at its value
#pragma once

#include <bitset>
#include <cassert>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "wmx_common/json/basics.hpp"
#include "wmx_common/json/held_source.hpp"
#include "wmx_common/json/number.hpp"
#include "wmx_common/json/text_source.hpp"
#include "wmx_common/json/value.hpp"

namespace wmx_common::json {

template <class S>
concept ValueSource = requires(S& s, typename S::ArrayCursor& array,
                               typename S::ObjectCursor& object, std::span<const Variant> v) {
    { s.peek() } -> std::same_as<platform::Result<JsonType>>;
    { s.read_null() } -> std::same_as<platform::Status>;
    { s.take_null() } -> std::same_as<platform::Result<bool>>;
    { s.read_bool() } -> std::same_as<platform::Result<bool>>;
    { s.read_text() } -> std::same_as<platform::Result<std::string>>;
    { s.read_name() } -> std::same_as<platform::Result<std::string_view>>;
    { s.read_number() } -> std::same_as<platform::Result<Number>>;
    { s.read_shared_bytes() } -> std::same_as<platform::Result<std::vector<std::uint8_t>>>;
    { s.begin_array() } -> std::same_as<platform::Result<typename S::ArrayCursor>>;
    { s.next_element(array) } -> std::same_as<platform::Result<bool>>;
    { s.begin_object() } -> std::same_as<platform::Result<typename S::ObjectCursor>>;
    { s.next_member(object) } -> std::same_as<platform::Result<std::optional<std::string_view>>>;
    { s.skip() } -> std::same_as<platform::Status>;
    { s.hold() } -> std::same_as<platform::Result<Value>>;
    { s.read_array_form_tag(v) } -> std::same_as<platform::Result<std::size_t>>;
    { s.read_unit_value() } -> std::same_as<platform::Status>;
};

static_assert(ValueSource<TextSource>);
static_assert(ValueSource<HeldSource>);

template <class R>
struct result_value;
template <class T>
struct result_value<platform::Result<T>> {
    using type = T;
};
// The value type T of a `platform::Result<T>`.
template <class R>
using result_value_t = typename result_value<std::remove_cvref_t<R>>::type;

template <std::integral T, ValueSource S>
requires(!std::same_as<T, bool>) platform::Result<T> read_integer(S& source) {
    if constexpr (requires { source.take_plain_unsigned(); }) {
        if (const std::uint64_t plain = source.take_plain_unsigned();
            plain != S::no_plain_unsigned) {
            return number_to_integer<T>(Number::from_unsigned(plain));
        }
    }
    auto number = source.read_number();
    if (!number) {
        return number.take_error();
    }
    return number_to_integer<T>(*number);
}

template <ValueSource S>
platform::Result<float> read_f32(S& source) {
    auto number = source.read_number();
    if (!number) {
        return number.take_error();
    }
    return number_to_f32(*number);
}

// `null` reads as absent; anything else is read by `read`.
template <ValueSource S, class Read>
auto read_optional(S& source, Read&& read)
    -> platform::Result<std::optional<result_value_t<std::invoke_result_t<Read&, S&>>>> {
    using T = result_value_t<std::invoke_result_t<Read&, S&>>;
    auto absent = source.take_null();
    if (!absent) {
        return absent.take_error();
    }
    if (*absent) {
        return std::optional<T>();
    }
    auto value = read(source);
    if (!value) {
        return value.take_error();
    }
    return std::optional<T>(std::move(*value));
}

// Calls `on_element(source)` for each element of an array, in order.
template <ValueSource S, class OnElement>
platform::Status read_elements(S& source, OnElement&& on_element) {
    auto cursor = source.begin_array();
    if (!cursor) {
        return cursor.take_error();
    }
    for (;;) {
        auto more = source.next_element(*cursor);
        if (!more) {
            return more.take_error();
        }
        if (!*more) {
            return {};
        }
        if (platform::Status status = on_element(source); !status) {
            return status;
        }
    }
}

// A list: an array whose elements are each read by `read`.
template <ValueSource S, class Read>
auto read_list(S& source, Read&& read)
    -> platform::Result<std::vector<result_value_t<std::invoke_result_t<Read&, S&>>>> {
    std::vector<result_value_t<std::invoke_result_t<Read&, S&>>> items;
    auto status = read_elements(source, [&](S& s) -> platform::Status {
        auto item = read(s);
        if (!item) {
            return item.take_error();
        }
        items.push_back(std::move(*item));
        return {};
    });
    if (!status) {
        return status.take_error();
    }
    return items;
}

// A byte list: an array of integers 0-255 only. The text cursor takes the compact form that
// writers give in one step.
template <ValueSource S>
platform::Result<std::vector<std::uint8_t>> read_byte_list(S& source) {
    if constexpr (std::same_as<S, TextSource>) {
        if (auto bytes = source.take_compact_byte_list()) {
            return std::move(*bytes);
        }
    }
    return read_list(source, [](S& s) { return read_integer<std::uint8_t>(s); });
}

// A string map: an object of string values; a repeated name keeps its last value. `Map` is
// any map from std::string to std::string with insert_or_assign.
template <ValueSource S, class Map>
platform::Status read_string_map(S& source, Map& map) {
    auto cursor = source.begin_object();
    if (!cursor) {
        return cursor.take_error();
    }
    for (;;) {
        auto name = source.next_member(*cursor);
        if (!name) {
            return name.take_error();
        }
        if (!*name) {
            return {};
        }
        std::string key(**name);
        auto value = source.read_text();
        if (!value) {
            return value.take_error();
        }
        // Writers give the entries in the map's order, so the end is the likely place.
        map.insert_or_assign(map.end(), std::move(key), std::move(*value));
    }
}

// How a list of named members may be written.
enum class Members : std::uint8_t {
    record,          // an object, members in any order, or an array of the members in order
    struct_variant,  // an object only
};

// The declared members of a record, in declaration order (64 at most).
struct MemberSet {
    std::span<const std::string_view> names;
    // Members that may be left out: the caller has set their defaults before reading.
    std::bitset<64> defaulted{};
    // The record's name as refusals give it ("struct Name"). With a name, a value of another
    // kind is refused as "invalid type: {kind}, expected {name}", a short array as "invalid
    // length {n}, expected {name} with {size} elements" and a long one as "trailing characters".
    std::string_view record{};
};

namespace detail {

inline std::string_view json_type_name(JsonType type) {
    switch (type) {
        case JsonType::null:
            return "null";
        case JsonType::boolean:
            return "boolean";
        case JsonType::number:
            return "number";
        case JsonType::string:
            return "string";
        case JsonType::array:
            return "sequence";
        case JsonType::object:
            return "map";
    }
    return "value";
}

inline platform::Error short_array_refusal(const MemberSet& members, std::size_t size,
                                           std::size_t length) {
    if (members.record.empty()) {
        return refusal("invalid length " + std::to_string(length) + ", expected " +
                       std::to_string(size) + " elements");
    }
    return refusal("invalid length " + std::to_string(length) + ", expected " +
                   std::string(members.record) + " with " + std::to_string(size) + " elements");
}

// An array of `size` elements, element i read by `on_member(i, source)`; elements after the
// end of a short array keep their defaults when `members` gives them one.
template <ValueSource S, class OnMember>
platform::Status read_member_array(S& source, std::size_t size, const MemberSet& members,
                                   OnMember& on_member) {
    auto cursor = source.begin_array();
    if (!cursor) {
        return cursor.take_error();
    }
    for (std::size_t i = 0; i < size; ++i) {
        auto more = source.next_element(*cursor);
        if (!more) {
            return more.take_error();
        }
        if (!*more) {
            for (std::size_t rest = i; rest < size; ++rest) {
                if (!members.defaulted.test(rest)) {
                    return short_array_refusal(members, size, i);
                }
            }
            return {};
        }
        if (platform::Status status = on_member(i, source); !status) {
            return status;
        }
    }
    auto more = source.next_element(*cursor);
    if (!more) {
        return more.take_error();
    }
    if (*more) {
        return members.record.empty()
                   ? refusal("trailing element, expected " + std::to_string(size) + " elements")
                   : refusal("trailing characters");
    }
    return {};
}

}  // namespace detail

// A tuple: an array of exactly `size` elements; `on_element(index, source)` reads each.
template <ValueSource S, class OnElement>
platform::Status read_tuple(S& source, std::size_t size, OnElement&& on_element) {
    return detail::read_member_array(source, size, MemberSet{}, on_element);
}

// Reads the declared members of a record or struct variant. `on_member(position, source)` reads
// the value of the member at `position` in `members.names`. In an object, members that the set
// lacks are skipped, a declared member met twice is refused, and every member without a default
// must be present. In the array form of a record, element i is member i.
template <ValueSource S, class OnMember>
platform::Status read_members(S& source, Members form, const MemberSet& members,
                              OnMember&& on_member) {
    const auto names = members.names;
    assert(names.size() <= 64);
    auto type = source.peek();
    if (!type) {
        return type.take_error();
    }
    if (*type == JsonType::array && form == Members::record) {
        return detail::read_member_array(source, names.size(), members, on_member);
    }
    if (*type != JsonType::object && !members.record.empty()) {
        return refusal("invalid type: " + std::string(detail::json_type_name(*type)) +
                       ", expected " + std::string(members.record));
    }
    auto cursor = source.begin_object();
    if (!cursor) {
        return cursor.take_error();
    }
    std::bitset<64> seen;
    for (;;) {
        auto name = source.next_member(*cursor);
        if (!name) {
            return name.take_error();
        }
        if (!*name) {
            break;
        }
        const auto position = match_name(names, **name);
        if (!position) {
            if (platform::Status status = source.skip(); !status) {
                return status;
            }
            continue;
        }
        if (seen.test(*position)) {
            return refusal("duplicate field `" + std::string(names[*position]) + "`");
        }
        seen.set(*position);
        if (platform::Status status = on_member(*position, source); !status) {
            return status;
        }
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!seen.test(i) && !members.defaulted.test(i)) {
            return refusal("missing field `" + std::string(names[i]) + "`");
        }
    }
    return {};
}

// The same for members that are all required, refused in the plain texts.
template <ValueSource S, class OnMember>
platform::Status read_members(S& source, Members form, std::span<const std::string_view> names,
                              OnMember&& on_member) {
    return read_members(source, form, MemberSet{names}, on_member);
}

// Helpers for `on_member` and `on_element` callbacks: read the next value into `out`.
template <ValueSource S>
platform::Status read_into(S& source, std::string& out) {
    auto value = source.read_text();
    if (!value) {
        return value.take_error();
    }
    out = std::move(*value);
    return {};
}

template <ValueSource S>
platform::Status read_into(S& source, bool& out) {
    auto value = source.read_bool();
    if (!value) {
        return value.take_error();
    }
    out = *value;
    return {};
}

template <ValueSource S>
platform::Status read_into(S& source, float& out) {
    auto value = read_f32(source);
    if (!value) {
        return value.take_error();
    }
    out = *value;
    return {};
}

template <ValueSource S, std::integral T>
requires(!std::same_as<T, bool>) platform::Status read_into(S& source, T& out) {
    auto value = read_integer<T>(source);
    if (!value) {
        return value.take_error();
    }
    out = *value;
    return {};
}

}  // namespace wmx_common::json
