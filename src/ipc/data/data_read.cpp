// The `Data` reader: the variant table that the tagged-form reader walks, and the payload of
// each variant read by the payload codec from the description of the family
// (detail/data_description.hpp). This file reads payloads on the direct path; payloads held
// because "c" came before "t" are read in data_read_held.cpp.
//
// Why two files: the inliner gives each file a fixed budget of growth, and with both sources'
// readers in one file it ran out before the hot loops of the direct path (the members of a
// string map, for one), which then cost a call per member.
#include <cassert>

#include "ipc/data/detail/data_description.hpp"
#include "wmx_common/json/tagged.hpp"

namespace tarnwick::ipc {

namespace json = wmx_common::json;

namespace {

struct DataFamily : payload_codec::Family<Data> {
    static platform::Result<Data> read_payload(std::size_t index, json::TextSource& source) {
        return Family::read_payload(index, source);
    }
    static platform::Result<Data> read_payload(std::size_t index, json::HeldSource& source) {
        return read_held_data_payload(index, source);
    }
};
static_assert(json::TaggedFamily<DataFamily>);

constexpr std::size_t count_payload(json::Payload kind) {
    std::size_t count = 0;
    for (const auto& variant : DataFamily::variants) {
        count += variant.payload == kind ? 1 : 0;
    }
    return count;
}
static_assert(count_payload(json::Payload::none) == 11);
static_assert(count_payload(json::Payload::optional) == 13);

}  // namespace

std::string_view data_variant_name(std::size_t index) {
    assert(index < DataFamily::variants.size());
    return DataFamily::variants[index].name;
}

platform::Result<Data> read_data_json(std::string_view payload) {
    return json::read_message<DataFamily>(payload);
}

platform::Result<Data> read_data_json(std::span<const std::uint8_t> payload) {
    return read_data_json(
        std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
}

platform::Result<std::size_t> read_data_variant_name(json::TextSource& source) {
    return source.read_array_form_tag(DataFamily::variants);
}

}  // namespace tarnwick::ipc
