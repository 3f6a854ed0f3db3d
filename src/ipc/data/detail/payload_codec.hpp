// The one reader and the one writer of the message family `Data` and of its payload types,
// driven by a description of each type.
//
// Each type is described once, by a specialisation of `Describe<T>` beside its family: in the
// source file of a nested payload family (file_jobs.cpp for `FS`, and so on), and for `Data`
// and its variants in detail/data_description.hpp, which only the reader and the writer of
// `Data` include. A description gives the type's shape (what its JSON looks like) and, for a
// type with members, the members in declaration order. From it `read_value` reads the type
// from either source of the JSON layer, the direct path (`TextSource`) or held content
// (`HeldSource`), whose differences are operations of the source; `write_value` writes it.
// Plain kinds (texts, booleans, integers, 32-bit floats, byte lists, optional values, lists,
// pairs and tuples, string maps) need no description, and neither do empty structs: they are
// the variants without payload.
//
// A variant family is a std::variant of one type per variant in declaration order, a struct
// whose one member `value` is such a std::variant, or an enum whose variants carry nothing.
// Its description lists the variant names in the same order.
//
// The codec is never instantiated for a type where its description is out of sight: a member
// whose type is the payload type of another family is marked `Nested` and goes through the
// readers and the writer that nested_payloads.hpp declares for it, defined beside its
// description.
//
// For the sources of src/ipc/data only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "ipc/data/nested_payloads.hpp"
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
// - newtype, tuple: `members`, a std::tuple of member pointers (or `SharedBytes` and `Nested`
//   marks);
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

template <class T>
concept Custom = Described<T> && Describe<T>::shape == Shape::custom;

// What most descriptions consist of: `template <> struct Describe<T> : Shaped<...> {};`, with
// `names` added where the shape needs them.
template <Shape S, auto... Members>
struct Shaped {
    static constexpr Shape shape = S;
    static constexpr auto members = std::tuple{Members...};
};

// Marks a byte vector member that is read as a shared byte buffer (a byte list, or a string
// whose bytes become the buffer), or a member that is a list of such buffers. It is written
// as a byte list, or a list of them.
template <auto Member>
struct SharedBytes {};

// Marks a member whose type is the payload type of another family, described in that family's
// source file: it is read and written by the `read_payload` and `write_payload` that
// nested_payloads.hpp declares for the type.
template <auto Member>
struct Nested {};

using Bytes = std::vector<std::uint8_t>;

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;

template <class T>
inline constexpr bool is_list = false;
template <class T>
inline constexpr bool is_list<std::vector<T>> = true;

// A pair or a tuple: an array of exactly its elements.
template <class T>
inline constexpr bool is_tuple = false;
template <class A, class B>
inline constexpr bool is_tuple<std::pair<A, B>> = true;
template <class... T>
inline constexpr bool is_tuple<std::tuple<T...>> = true;

template <class T>
inline constexpr bool is_string_map = std::is_same_v<T, std::map<std::string, std::string>>;

template <class T>
inline constexpr bool is_variant = false;
template <class... T>
inline constexpr bool is_variant<std::variant<T...>> = true;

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
    auto& out = value.*Member;
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(out)>, Bytes>) {
        return assign(out, source.read_shared_bytes());
    } else {
        return assign(out, json::read_list(source, [](S& s) { return s.read_shared_bytes(); }));
    }
}

template <json::ValueSource S, class T, auto Member>
platform::Status read_member(S& source, T& value, Nested<Member>) {
    auto& out = value.*Member;
    return assign(out, read_payload(source, PayloadTag<std::remove_cvref_t<decltype(out)>>{}));
}

template <class T, class M>
void write_member(std::string& out, const T& value, M T::*member) {
    write_value(out, value.*member);
}

// Written as the plain kind it is: a byte list, or a list of byte lists.
template <class T, auto Member>
void write_member(std::string& out, const T& value, SharedBytes<Member>) {
    write_value(out, value.*Member);
}

template <class T, auto Member>
void write_member(std::string& out, const T& value, Nested<Member>) {
    write_payload(out, value.*Member);
}

template <class T>
inline constexpr std::size_t member_count =
    std::tuple_size_v<std::remove_cvref_t<decltype(Describe<T>::members)>>;

// Returns `f(std::integral_constant<std::size_t, I>{})` for the I, from I0 up to N - 1, that
// equals `position`, which is below N. The compile-time index keeps what `f` reaches through
// it a constant (a member pointer becomes a fixed offset, an element a fixed place), and the
// status is returned as it is made, never assigned on the way.
template <std::size_t N, std::size_t I0 = 0, class F>
platform::Status at_position(std::size_t position, F&& f) {
    static_assert(I0 < N);
    if constexpr (I0 + 1 == N) {
        return f(std::integral_constant<std::size_t, I0>{});
    } else {
        if (position == I0) {
            return f(std::integral_constant<std::size_t, I0>{});
        }
        return at_position<N, I0 + 1>(position, f);
    }
}

// Reads the member at `position` in the description of T.
template <class T, json::ValueSource S>
platform::Status read_member_at(S& source, T& value, std::size_t position) {
    return at_position<member_count<T>>(position, [&](auto index) {
        return read_member(source, value, std::get<decltype(index)::value>(Describe<T>::members));
    });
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
template <auto Member>
auto member_type(SharedBytes<Member>) -> decltype(member_type(Member));
template <auto Member>
auto member_type(Nested<Member>) -> decltype(member_type(Member));

// The std::variant of a variant family: the family itself, or its member `value`.
template <class T>
constexpr auto& alternatives_of(T& family) {
    if constexpr (is_variant<std::remove_const_t<T>>) {
        return family;
    } else {
        return family.value;
    }
}

template <class T>
using Alternatives = std::remove_cvref_t<decltype(alternatives_of(std::declval<T&>()))>;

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
        using V = Alternatives<T>;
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

// A value of family T holding variant I, its payload not yet read.
template <class T, std::size_t I>
T empty_alternative() {
    if constexpr (is_variant<T>) {
        return T(std::in_place_index<I>);
    } else {
        return T{Alternatives<T>(std::in_place_index<I>)};
    }
}

// Variant I of family T. Its payload is read in place inside the result that every path
// returns, so that a large payload is not moved on its way out.
template <class T, std::size_t I, json::ValueSource S>
platform::Result<T> read_alternative(S& source) {
    platform::Result<T> result{empty_alternative<T, I>()};
    if (platform::Status status = read_value(source, std::get<I>(alternatives_of(*result)));
        !status) {
        result = status.take_error();
    }
    return result;
}

template <class T, json::ValueSource S, std::size_t... I>
platform::Result<T> read_alternative_at(std::size_t index, S& source, std::index_sequence<I...>) {
    using Reader = platform::Result<T> (*)(S&);
    static constexpr Reader readers[] = {&read_alternative<T, I, S>...};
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
        const auto& alternatives = alternatives_of(value);
        std::visit(
            [&](const auto& payload) {
                write_variant<T>(out, Describe<T>::names[alternatives.index()], payload);
            },
            alternatives);
    }
}

// --- Any value -------------------------------------------------------------------------------
// The readers of the plain kinds fill `out` in place, so that nothing read is moved again on
// its way into the message; `out` is a value just default-constructed.

template <class T, json::ValueSource S>
platform::Status read_optional_into(S& source, std::optional<T>& out) {
    auto absent = source.take_null();
    if (!absent) {
        return absent.take_error();
    }
    if (*absent) {
        out.reset();
        return {};
    }
    return read_value(source, out.emplace());
}

template <class T, json::ValueSource S>
platform::Status read_list_into(S& source, std::vector<T>& out) {
    return json::read_elements(source, [&](S& s) { return read_value(s, out.emplace_back()); });
}

template <class T, json::ValueSource S>
platform::Status read_tuple_into(S& source, T& out) {
    constexpr std::size_t size = std::tuple_size_v<T>;
    return json::read_tuple(source, size, [&](std::size_t position, S& s) {
        return at_position<size>(position, [&](auto index) {
            return read_value(s, std::get<decltype(index)::value>(out));
        });
    });
}

template <class T, json::ValueSource S>
platform::Status read_value(S& source, T& out) {
    if constexpr (std::is_empty_v<T>) {
        return {};
    } else if constexpr (std::is_same_v<T, std::string> || std::is_arithmetic_v<T>) {
        return json::read_into(source, out);
    } else if constexpr (std::is_same_v<T, Bytes>) {
        return assign(out, json::read_byte_list(source));
    } else if constexpr (Custom<T>) {
        return assign(out, Describe<T>::read(source));
    } else if constexpr (is_optional<T>) {
        return read_optional_into(source, out);
    } else if constexpr (is_list<T>) {
        return read_list_into(source, out);
    } else if constexpr (is_tuple<T>) {
        return read_tuple_into(source, out);
    } else if constexpr (is_string_map<T>) {
        return json::read_string_map(source, out);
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
    } else if constexpr (std::is_same_v<T, Bytes>) {
        json::write_byte_list(out, value);
    } else if constexpr (Custom<T>) {
        Describe<T>::write(out, value);
    } else if constexpr (is_optional<T>) {
        json::write_optional(out, value, [](std::string& o, const auto& v) { write_value(o, v); });
    } else if constexpr (is_list<T>) {
        json::ArrayWriter array(out);
        for (const auto& item : value) {
            write_value(array.element(), item);
        }
        array.end();
    } else if constexpr (is_tuple<T>) {
        json::ArrayWriter array(out);
        std::apply([&](const auto&... element) { (write_value(array.element(), element), ...); },
                   value);
        array.end();
    } else if constexpr (is_string_map<T>) {
        json::write_string_map(out, value);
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
