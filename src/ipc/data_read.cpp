// The `Data` reader: the variant table that the tagged-form reader walks, and the payload
// reader of each variant, written once over either JSON source.
#include <array>
#include <cassert>

#include "data_payload.hpp"
#include "wmx_common/json/tagged.hpp"

namespace tarnwick::ipc {

namespace json = wmx_common::json;

namespace {

template <class T>
concept HasOptionalValue = requires(T v) {
    v.value.has_value();
    v.value.reset();
};

// What variant T carries, from its C++ shape: nothing, an optional value, or a payload that
// "c" must hold.
template <class T>
constexpr json::Payload payload_kind() {
    if constexpr (std::is_empty_v<T>) {
        return json::Payload::none;
    } else if constexpr (HasOptionalValue<T>) {
        return json::Payload::optional;
    } else {
        return json::Payload::required;
    }
}

constexpr auto data_variants = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<json::Variant, sizeof...(I)>{
        json::Variant{std::variant_alternative_t<I, Data>::variant_name,
                      payload_kind<std::variant_alternative_t<I, Data>>()}...};
}
(std::make_index_sequence<data_variant_count>{});

constexpr std::size_t count_payload(json::Payload kind) {
    std::size_t count = 0;
    for (const auto& variant : data_variants) {
        count += variant.payload == kind ? 1 : 0;
    }
    return count;
}
static_assert(count_payload(json::Payload::none) == 11);
static_assert(count_payload(json::Payload::optional) == 13);

// The message is built in place inside the result, which every path returns, so that a
// large payload is not moved on its way out.
template <class T, json::ValueSource S>
platform::Result<Data> read_alternative(S& source) {
    platform::Result<Data> result{Data(std::in_place_type<T>)};
    T& message = std::get<T>(*result);
    platform::Status status;
    if constexpr (payload::IsStructVariant<T>) {
        status = payload::read_struct_variant(source, message);
    } else if constexpr (!std::is_empty_v<T>) {
        status = payload::read_value(source, message.value);
    }
    if (!status) {
        result = status.take_error();
    }
    return result;
}

// One payload reader per variant, by variant index.
template <json::ValueSource S>
constexpr auto payload_readers = []<std::size_t... I>(std::index_sequence<I...>) {
    using Reader = platform::Result<Data> (*)(S&);
    return std::array<Reader, sizeof...(I)>{
        &read_alternative<std::variant_alternative_t<I, Data>, S>...};
}
(std::make_index_sequence<data_variant_count>{});

struct DataFamily {
    using Value = Data;
    static constexpr const std::array<json::Variant, data_variant_count>& variants = data_variants;

    template <json::ValueSource S>
    static platform::Result<Data> read_payload(std::size_t index, S& source) {
        return payload_readers<S>[index](source);
    }
};
static_assert(json::TaggedFamily<DataFamily>);

}  // namespace

std::string_view data_variant_name(std::size_t index) {
    assert(index < data_variants.size());
    return data_variants[index].name;
}

platform::Result<Data> read_data_json(std::string_view payload) {
    return json::read_message<DataFamily>(payload);
}

platform::Result<Data> read_data_json(std::span<const std::uint8_t> payload) {
    return read_data_json(
        std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
}

platform::Result<std::size_t> read_data_variant_name(json::TextSource& source) {
    return source.read_array_form_tag(data_variants);
}

}  // namespace tarnwick::ipc
