// The payload kinds of `Data`: one reader (over either JSON source) and one writer per C++
// type that a variant's payload or member can have, and the member tables of the struct
// variants. Used by the `Data` reader and writer only.
//
// The readers follow the plain-kind rules: integers within their type's range and never a
// float, `true`/`false` only for a boolean, a JSON string only for a text, `null` or the value
// for an optional, an array of exactly the right size for a pair or tuple. Each reads exactly
// one value and refuses anything else.
#pragma once

#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "ipc/data/data.hpp"
#include "wmx_common/config/record_json.hpp"
#include "wmx_common/json/source.hpp"
#include "wmx_common/json/writer.hpp"

namespace tarnwick::ipc::payload {

namespace json = wmx_common::json;
namespace config = wmx_common::config;
using platform::Status;

// --- Struct variants: member names in declaration order, and the members as a tuple ---------

template <class T>
struct StructVariant;

template <>
struct StructVariant<data::Login> {
    static constexpr std::string_view names[] = {"id",
                                                 "is_file_transfer",
                                                 "is_view_camera",
                                                 "is_terminal",
                                                 "peer_id",
                                                 "name",
                                                 "avatar",
                                                 "authorized",
                                                 "port_forward",
                                                 "keyboard",
                                                 "clipboard",
                                                 "audio",
                                                 "file",
                                                 "file_transfer_enabled",
                                                 "restart",
                                                 "recording",
                                                 "block_input",
                                                 "from_switch"};
    template <class Self>
    static auto fields(Self& v) {
        return std::tie(v.id, v.is_file_transfer, v.is_view_camera, v.is_terminal, v.peer_id,
                        v.name, v.avatar, v.authorized, v.port_forward, v.keyboard, v.clipboard,
                        v.audio, v.file, v.file_transfer_enabled, v.restart, v.recording,
                        v.block_input, v.from_switch);
    }
};

template <>
struct StructVariant<data::ChatMessage> {
    static constexpr std::string_view names[] = {"text"};
    template <class Self>
    static auto fields(Self& v) {
        return std::tie(v.text);
    }
};

template <>
struct StructVariant<data::SwitchPermission> {
    static constexpr std::string_view names[] = {"name", "enabled"};
    template <class Self>
    static auto fields(Self& v) {
        return std::tie(v.name, v.enabled);
    }
};

template <class T>
concept IsStructVariant = requires {
    StructVariant<T>::names;
};

// Calls `f(element)` for element `index` of a tuple; the index is below its size.
template <class Tuple, class F>
Status visit_element(Tuple&& tuple, std::size_t index, F&& f) {
    constexpr std::size_t size = std::tuple_size_v<std::remove_cvref_t<Tuple>>;
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        Status status;
        (void)((index == I ? (status = f(std::get<I>(tuple)), true) : false) || ...);
        return status;
    }
    (std::make_index_sequence<size>{});
}

// --- Readers by type ------------------------------------------------------------------------
// Declared together first: a reader of a composite type finds the readers of its parts by
// ordinary lookup, which needs them declared before the template that calls them.

// A type with a reader of its own (the nested payload types).
template <class T>
concept Nested = requires(json::TextSource& s) {
    { read_payload(s, PayloadTag<T>{}) } -> std::same_as<platform::Result<T>>;
};

template <json::ValueSource S>
Status read_value(S& source, std::string& out);
template <json::ValueSource S>
Status read_value(S& source, bool& out);
template <json::ValueSource S, std::integral T>
requires(!std::same_as<T, bool>) Status read_value(S& source, T& out);
template <json::ValueSource S, class T>
Status read_value(S& source, std::optional<T>& out);
template <json::ValueSource S, class A, class B>
Status read_value(S& source, std::pair<A, B>& out);
template <json::ValueSource S, class... T>
Status read_value(S& source, std::tuple<T...>& out);
template <json::ValueSource S>
Status read_value(S& source, Bytes& out);
template <json::ValueSource S>
Status read_value(S& source, std::vector<Bytes>& out);
template <json::ValueSource S>
Status read_value(S& source, StringMap& out);
template <json::ValueSource S>
Status read_value(S& source, config::Config& out);
template <json::ValueSource S>
Status read_value(S& source, config::Config2& out);
template <json::ValueSource S>
Status read_value(S& source, std::optional<config::Socks5Server>& out);
template <json::ValueSource S, Nested T>
Status read_value(S& source, T& out);

// Moves the value of a successful read into `out`.
template <class T, class R>
Status take(R&& read, T& out) {
    if (!read) {
        return read.take_error();
    }
    out = std::move(*read);
    return {};
}

template <json::ValueSource S>
Status read_value(S& source, std::string& out) {
    return json::read_into(source, out);
}

template <json::ValueSource S>
Status read_value(S& source, bool& out) {
    return json::read_into(source, out);
}

template <json::ValueSource S, std::integral T>
requires(!std::same_as<T, bool>) Status read_value(S& source, T& out) {
    return json::read_into(source, out);
}

template <json::ValueSource S, class T>
Status read_value(S& source, std::optional<T>& out) {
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

template <json::ValueSource S, class A, class B>
Status read_value(S& source, std::pair<A, B>& out) {
    return json::read_tuple(source, 2, [&](std::size_t i, S& s) {
        return i == 0 ? read_value(s, out.first) : read_value(s, out.second);
    });
}

template <json::ValueSource S, class... T>
Status read_value(S& source, std::tuple<T...>& out) {
    return json::read_tuple(source, sizeof...(T), [&](std::size_t i, S& s) {
        return visit_element(out, i, [&](auto& element) { return read_value(s, element); });
    });
}

template <json::ValueSource S>
Status read_value(S& source, Bytes& out) {
    return take(json::read_byte_list(source), out);
}

template <json::ValueSource S>
Status read_value(S& source, std::vector<Bytes>& out) {
    return take(json::read_list(source, [](S& s) { return s.read_shared_bytes(); }), out);
}

template <json::ValueSource S>
Status read_value(S& source, StringMap& out) {
    return json::read_string_map(source, out);
}

template <json::ValueSource S>
Status read_value(S& source, config::Config& out) {
    return take(config::read_config_json(source), out);
}

template <json::ValueSource S>
Status read_value(S& source, config::Config2& out) {
    return take(config::read_config2_json(source), out);
}

template <json::ValueSource S>
Status read_value(S& source, std::optional<config::Socks5Server>& out) {
    return take(config::read_socks5_server_json(source), out);
}

template <json::ValueSource S, Nested T>
Status read_value(S& source, T& out) {
    return take(read_payload(source, PayloadTag<T>{}), out);
}

// An object with every member of the struct variant, in any order (json::read_members).
template <json::ValueSource S, IsStructVariant T>
Status read_struct_variant(S& source, T& out) {
    auto fields = StructVariant<T>::fields(out);
    return json::read_members(source, json::Members::struct_variant, StructVariant<T>::names,
                              [&](std::size_t position, S& s) {
                                  return visit_element(fields, position, [&](auto& field) {
                                      return read_value(s, field);
                                  });
                              });
}

// --- Writers by type ------------------------------------------------------------------------

void write_value(std::string& out, const std::string& value);
void write_value(std::string& out, bool value);
template <std::integral T>
requires(!std::same_as<T, bool>) void write_value(std::string& out, T value);
template <class T>
void write_value(std::string& out, const std::optional<T>& value);
template <class A, class B>
void write_value(std::string& out, const std::pair<A, B>& value);
template <class... T>
void write_value(std::string& out, const std::tuple<T...>& value);
void write_value(std::string& out, const Bytes& value);
void write_value(std::string& out, const std::vector<Bytes>& value);
void write_value(std::string& out, const StringMap& value);
void write_value(std::string& out, const config::Config& value);
void write_value(std::string& out, const config::Config2& value);
void write_value(std::string& out, const std::optional<config::Socks5Server>& value);
template <Nested T>
void write_value(std::string& out, const T& value);

template <std::integral T>
requires(!std::same_as<T, bool>) void write_value(std::string& out, T value) {
    json::write_integer(out, value);
}

template <class T>
void write_value(std::string& out, const std::optional<T>& value) {
    if (value) {
        write_value(out, *value);
    } else {
        json::write_null(out);
    }
}

template <class A, class B>
void write_value(std::string& out, const std::pair<A, B>& value) {
    json::ArrayWriter array(out);
    write_value(array.element(), value.first);
    write_value(array.element(), value.second);
    array.end();
}

template <class... T>
void write_value(std::string& out, const std::tuple<T...>& value) {
    json::ArrayWriter array(out);
    std::apply([&](const auto&... element) { (write_value(array.element(), element), ...); },
               value);
    array.end();
}

template <Nested T>
void write_value(std::string& out, const T& value) {
    write_payload(out, value);
}

// An object with every member in declaration order.
template <IsStructVariant T>
void write_struct_variant(std::string& out, const T& value) {
    json::ObjectWriter object(out);
    auto fields = StructVariant<T>::fields(value);
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (write_value(object.member(StructVariant<T>::names[I]), std::get<I>(fields)), ...);
    }
    (std::make_index_sequence<std::tuple_size_v<decltype(fields)>>{});
    object.end();
}

}  // namespace tarnwick::ipc::payload
