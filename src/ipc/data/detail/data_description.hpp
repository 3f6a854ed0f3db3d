// The description of the message family `Data` and of its variants for the payload codec,
// shared by the reader (data_read.cpp, data_read_held.cpp) and the writer (data_write.cpp) and
// by no other source.
//
// A variant without payload is an empty struct and needs no description. A struct variant
// lists its members; every other variant is a newtype over its member `value`, whose type says
// how it is read and written (data.hpp): a nested payload type by the source file of its own
// family, a list of byte vectors as a list of shared byte buffers, anything else by the codec.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "ipc/data/data.hpp"
#include "ipc/data/detail/payload_codec.hpp"
#include "ipc/data/nested_payloads.hpp"
#include "wmx_common/config/record_json.hpp"
#include "wmx_common/json/held_source.hpp"

namespace tarnwick::ipc {

namespace payload_codec {

namespace json = wmx_common::json;
namespace config = wmx_common::config;

// The configuration records travel in their own JSON form, read and written by the
// configuration library.
template <>
struct Describe<config::Config> {
    static constexpr Shape shape = Shape::custom;
    template <json::ValueSource S>
    static platform::Result<config::Config> read(S& source) {
        return config::read_config_json(source);
    }
    static void write(std::string& out, const config::Config& value) {
        config::write_config_json(out, value);
    }
};

template <>
struct Describe<config::Config2> {
    static constexpr Shape shape = Shape::custom;
    template <json::ValueSource S>
    static platform::Result<config::Config2> read(S& source) {
        return config::read_config2_json(source);
    }
    static void write(std::string& out, const config::Config2& value) {
        config::write_config2_json(out, value);
    }
};

// The proxy record: `null` when there is none.
template <>
struct Describe<std::optional<config::Socks5Server>> {
    static constexpr Shape shape = Shape::custom;
    template <json::ValueSource S>
    static platform::Result<std::optional<config::Socks5Server>> read(S& source) {
        return config::read_socks5_server_json(source);
    }
    static void write(std::string& out, const std::optional<config::Socks5Server>& value) {
        config::write_socks5_server(out, value);
    }
};

template <>
struct Describe<data::Login>
    : Shaped<Shape::struct_variant, &data::Login::id, &data::Login::is_file_transfer,
             &data::Login::is_view_camera, &data::Login::is_terminal, &data::Login::peer_id,
             &data::Login::name, &data::Login::avatar, &data::Login::authorized,
             &data::Login::port_forward, &data::Login::keyboard, &data::Login::clipboard,
             &data::Login::audio, &data::Login::file, &data::Login::file_transfer_enabled,
             &data::Login::restart, &data::Login::recording, &data::Login::block_input,
             &data::Login::from_switch> {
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
};

template <>
struct Describe<data::ChatMessage> : Shaped<Shape::struct_variant, &data::ChatMessage::text> {
    static constexpr std::string_view names[] = {"text"};
};

template <>
struct Describe<data::SwitchPermission>
    : Shaped<Shape::struct_variant, &data::SwitchPermission::name,
             &data::SwitchPermission::enabled> {
    static constexpr std::string_view names[] = {"name", "enabled"};
};

// A variant whose payload is its member `value`.
template <class T>
concept ValueVariant = requires {
    T::variant_name;
    &T::value;
};

// A payload type of another family, read and written through nested_payloads.hpp.
template <class T>
concept HasNestedCodec = requires(json::TextSource& source) {
    read_payload(source, PayloadTag<T>{});
};

// The member entry of the description of T: `value` itself, or marked as above.
template <class T>
constexpr auto value_member() {
    using M = decltype(T::value);
    if constexpr (HasNestedCodec<M>) {
        return Nested<&T::value>{};
    } else if constexpr (std::is_same_v<M, std::vector<Bytes>>) {
        return SharedBytes<&T::value>{};
    } else {
        return &T::value;
    }
}

template <ValueVariant T>
struct Describe<T> : Shaped<Shape::newtype, value_member<T>()> {};

template <>
struct Describe<Data> : Shaped<Shape::tagged> {
    static constexpr auto names = []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<std::string_view, sizeof...(I)>{
            std::variant_alternative_t<I, Data>::variant_name...};
    }
    (std::make_index_sequence<data_variant_count>{});
};

}  // namespace payload_codec

// The payload of variant `index` (below `data_variant_count`) from held content, for the reader
// of data_read.cpp.
platform::Result<Data> read_held_data_payload(std::size_t index,
                                              wmx_common::json::HeldSource& source);

}  // namespace tarnwick::ipc
