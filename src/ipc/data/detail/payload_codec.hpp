// The one reader and the one writer of the nested payload types, driven by a description of
// each type.
//
// Each payload type is described once, by a specialisation of `Describe<T>` in the source file
// of its family: its shape (what its JSON looks like) and, for a type with members, the
// members in declaration order. From that description `read_value` reads the type from either
// source of the JSON layer, the direct path (`TextSource`) or held content (`HeldSource`),
// whose differences are operations of the source; `write_value` writes it. Plain kinds (texts,
// booleans, integers, 32-bit floats, byte lists, optional values, lists) need no description,
// and neither do empty structs: they are the variants without payload.
//
// A variant family is a struct whose one member `value` is a std::variant of one type per
// variant, in declaration order, or an enum whose variants carry nothing. Its description
// lists the variant names in the same order.
//
// For the sources of src/ipc only; every type is described in exactly one source file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "wmx_common/json/source.hpp"
#include "wmx_common/json/tagged.hpp"
#include "wmx_common/json/writer.hpp"

namespace tarnwick::ipc::payload_codec {

namespace json = wmx_common::json;

enum class Shape : std::uint8_t {
    newtype,         // one member, whose value stands for the whole
    tuple,           // an array of exactly the members, in declaration order
    struct_variant,  // an object of named members in any order, and nothing else
    record,          // as a struct variant, or an array of the members in declaration order
    tagged,          // a variant family in the tagged object form
    name_keyed,      // a variant family in the name-keyed form
    custom,          // read and written by the description's own `read` and `write`
};

// Specialised per type, in the source file of its family, with `shape` and, by shape:
// - newtype, tuple: `members`, a std::tuple of member pointers (or `SharedBytes` marks);
// - struct_variant, record: `members` and `names`, the member names in the same order; a
//   record may add `written_tag`, the value of an extra first member "t" that the writer puts
//   in front (readers skip it like any undeclared member);
// - tagged, name_keyed: `names`, the variant names in declaration order;
// - custom: `template <json::ValueSource S> static platform::Result<T> read(S&)` and
//   `static void write(std::string&, const T&)`.
template <class T>
struct Describe;

template <class T>
concept Described = requires {
    Describe<T>::shape;
};

// What most descriptions consist of: `template <> struct Describe<T> : Shaped<...> {};`, with
// `names` added where the shape needs them.
template <Shape S, auto... Members>
struct Shaped {
    static constexpr Shape shape = S;
    static constexpr auto members = std::tuple{Members...};
};

// Marks a byte vector member that is read as a shared byte buffer: a byte list, or a string
// whose bytes become the buffer. It is written as a byte list.
template <auto Member>
struct SharedBytes {};

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;

template <class T>
inline constexpr bool is_list = false;
template <class T>
inline constexpr bool is_list<std::vector<T>> = true;

template <class T, json::ValueSource S>
platform::Status read_value(S& source, T& out);
template <class T>
void write_value(std::string& out, const T& value);

template <class T, json::ValueSource S>
platform::Result<T> read_as(S& source) {
    T value{};
    if (platform::Status status = read_value(source, value); !status) {
        return status.take_error();
    }
    return value;
}

template <class T, class R>
platform::Status assign(T& out, R&& result) {
    if (!result) {
        return result.take_error();
    }
    out = std::move(*result);
    return {};
}

// --- Members ---------------------------------------------------------------------------------

template <json::ValueSource S, class T, class M>
platform::Status read_member(S& source, T& value, M T::*member) {
    return read_value(source, value.*member);
}

template <json::ValueSource S, class T, auto Member>
platform::Status read_member(S& source, T& value, SharedBytes<Member>) {
    return assign(value.*Member, source.read_shared_bytes());
}

template <class T, class M>
void write_member(std::string& out, const T& value, M T::*member) {
    write_value(out, value.*member);
}

template <class T, auto Member>
void write_member(std::string& out, const T& value, SharedBytes<Member>) {
    json::write_byte_list(out, value.*Member);
}

template <class T>
inline constexpr std::size_t member_count =
    std::tuple_size_v<std::remove_cvref_t<decltype(Describe<T>::members)>>;

// Reads the member at `position` in the description of T.
template <class T, json::ValueSource S>
platform::Status read_member_at(S& source, T& value, std::size_t position) {
    return std::apply(
        [&](const auto&... member) {
            platform::Status status;
            std::size_t i = 0;
            ((i++ == position ? (void)(status = read_member(source, value, member)) : (void)0),
             ...);
            return status;
        },
        Describe<T>::members);
}

template <class T, json::ValueSource S>
platform::Status read_members(S& source, T& value) {
    using D = Describe<T>;
    auto on_member = [&](std::size_t position, S& s) { return read_member_at(s, value, position); };
    if constexpr (D::shape == Shape::newtype) {
        static_assert(member_count<T> == 1);
        return read_member(source, value, std::get<0>(D::members));
    } else if constexpr (D::shape == Shape::tuple) {
        return json::read_tuple(source, member_count<T>, on_member);
    } else {
        static_assert(std::size(D::names) == member_count<T>);
        const auto form =
            D::shape == Shape::record ? json::Members::record : json::Members::struct_variant;
        return json::read_members(source, form, D::names, on_member);
    }
}

template <class T>
void write_members(std::string& out, const T& value) {
    using D = Describe<T>;
    if constexpr (D::shape == Shape::newtype) {
        write_member(out, value, std::get<0>(D::members));
    } else if constexpr (D::shape == Shape::tuple) {
        json::ArrayWriter array(out);
        std::apply(
            [&](const auto&... member) { (write_member(array.element(), value, member), ...); },
            D::members);
        array.end();
    } else {
        json::ObjectWriter object(out);
        if constexpr (requires { D::written_tag; }) {
            json::write_json_string(object.member("t"), D::written_tag);
        }
        std::size_t i = 0;
        std::apply(
            [&](const auto&... member) {
                (write_member(object.member(D::names[i++]), value, member), ...);
            },
            D::members);
        object.end();
    }
}

// --- Variant families ------------------------------------------------------------------------

template <class M, class T>
M member_type(M T::*);

// What variant type A carries: nothing (an empty struct), an optional value (a newtype over
// std::optional) or a required payload.
template <class A>
constexpr json::Payload payload_of() {
    if constexpr (std::is_empty_v<A>) {
        return json::Payload::none;
    } else if constexpr (Described<A>) {
        if constexpr (Describe<A>::shape == Shape::newtype) {
            using M = decltype(member_type(std::get<0>(Describe<A>::members)));
            return is_optional<M> ? json::Payload::optional : json::Payload::required;
        }
    }
    return json::Payload::required;
}

template <class T>
constexpr auto family_variants() {
    constexpr std::size_t count = std::size(Describe<T>::names);
    std::array<json::Variant, count> variants{};
    if constexpr (std::is_enum_v<T>) {
        for (std::size_t i = 0; i < count; ++i) {
            variants[i] = {Describe<T>::names[i], json::Payload::none};
        }
    } else {
        using V = decltype(T::value);
        static_assert(std::variant_size_v<V> == count);
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            ((variants[I] = {Describe<T>::names[I],
                             payload_of<std::variant_alternative_t<I, V>>()}),
             ...);
        }
        (std::make_index_sequence<count>{});
    }
    return variants;
}

template <class T, class A, std::size_t I, json::ValueSource S>
platform::Result<T> read_alternative(S& source) {
    auto value = read_as<A>(source);
    if (!value) {
        return value.take_error();
    }
    return T{decltype(T::value)(std::in_place_index<I>, std::move(*value))};
}

template <class T, json::ValueSource S, std::size_t... I>
platform::Result<T> read_alternative_at(std::size_t index, S& source, std::index_sequence<I...>) {
    using V = decltype(T::value);
    using Reader = platform::Result<T> (*)(S&);
    static constexpr Reader readers[] = {
        &read_alternative<T, std::variant_alternative_t<I, V>, I, S>...};
    return readers[index](source);
}

// The family of T for the tagged readers of the JSON layer.
template <class T>
struct Family {
    using Value = T;
    static constexpr auto variants = family_variants<T>();

    template <json::ValueSource S>
    static platform::Result<T> read_payload(std::size_t index, S& source) {
        if constexpr (std::is_enum_v<T>) {
            return static_cast<T>(index);
        } else {
            return read_alternative_at<T>(index, source,
                                          std::make_index_sequence<variants.size()>{});
        }
    }
};

template <class T, json::ValueSource S>
platform::Result<T> read_family(S& source) {
    if constexpr (Describe<T>::shape == Shape::tagged) {
        return json::read_tagged<Family<T>>(source);
    } else {
        return json::read_name_keyed<Family<T>>(source);
    }
}

template <class T>
void write_variant(std::string& out, std::string_view name, const auto& payload) {
    using A = std::remove_cvref_t<decltype(payload)>;
    constexpr bool tagged = Describe<T>::shape == Shape::tagged;
    if constexpr (std::is_empty_v<A> || std::is_enum_v<A>) {
        tagged ? json::write_tagged(out, name) : json::write_name_keyed(out, name);
    } else {
        auto write = [&](std::string& o) { write_value(o, payload); };
        tagged ? json::write_tagged(out, name, write) : json::write_name_keyed(out, name, write);
    }
}

template <class T>
void write_family(std::string& out, const T& value) {
    if constexpr (std::is_enum_v<T>) {
        write_variant<T>(out, Describe<T>::names[static_cast<std::size_t>(value)], value);
    } else {
        std::visit(
            [&](const auto& payload) {
                write_variant<T>(out, Describe<T>::names[value.value.index()], payload);
            },
            value.value);
    }
}

// --- Any value -------------------------------------------------------------------------------

template <class T, json::ValueSource S>
platform::Status read_value(S& source, T& out) {
    if constexpr (std::is_empty_v<T>) {
        return {};
    } else if constexpr (std::is_same_v<T, std::string> || std::is_arithmetic_v<T>) {
        return json::read_into(source, out);
    } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
        return assign(out, json::read_byte_list(source));
    } else if constexpr (is_optional<T>) {
        return assign(out, json::read_optional(
                               source, [](S& s) { return read_as<typename T::value_type>(s); }));
    } else if constexpr (is_list<T>) {
        return assign(
            out, json::read_list(source, [](S& s) { return read_as<typename T::value_type>(s); }));
    } else if constexpr (Describe<T>::shape == Shape::custom) {
        return assign(out, Describe<T>::read(source));
    } else if constexpr (Describe<T>::shape == Shape::tagged ||
                         Describe<T>::shape == Shape::name_keyed) {
        return assign(out, read_family<T>(source));
    } else {
        return read_members(source, out);
    }
}

template <class T>
void write_value(std::string& out, const T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        json::write_json_string(out, value);
    } else if constexpr (std::is_same_v<T, bool>) {
        json::write_bool(out, value);
    } else if constexpr (std::is_same_v<T, float>) {
        json::write_f32(out, value);
    } else if constexpr (std::is_integral_v<T>) {
        json::write_integer(out, value);
    } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
        json::write_byte_list(out, value);
    } else if constexpr (is_optional<T>) {
        json::write_optional(out, value, [](std::string& o, const auto& v) { write_value(o, v); });
    } else if constexpr (is_list<T>) {
        json::ArrayWriter array(out);
        for (const auto& item : value) {
            write_value(array.element(), item);
        }
        array.end();
    } else if constexpr (Describe<T>::shape == Shape::custom) {
        Describe<T>::write(out, value);
    } else if constexpr (Describe<T>::shape == Shape::tagged ||
                         Describe<T>::shape == Shape::name_keyed) {
        write_family(out, value);
    } else {
        write_members(out, value);
    }
}

}  // namespace tarnwick::ipc::payload_codec

// Defines, inside namespace tarnwick::ipc, the writer and the two readers that
// nested_payloads.hpp declares for the payload type T.
#define TARNWICK_IPC_NESTED_PAYLOAD(T)                                                      \
    void write_payload(std::string& out, const T& value) {                                  \
        payload_codec::write_value(out, value);                                             \
    }                                                                                       \
    platform::Result<T> read_payload(wmx_common::json::TextSource& source, PayloadTag<T>) { \
        return payload_codec::read_as<T>(source);                                           \
    }                                                                                       \
    platform::Result<T> read_payload(wmx_common::json::HeldSource& source, PayloadTag<T>) { \
        return payload_codec::read_as<T>(source);                                           \
    }
