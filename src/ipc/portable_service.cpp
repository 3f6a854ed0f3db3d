// Reading and writing the portable-service payload `DataPortableService`: the description of
// each variant for the payload codec.
#include "ipc/portable_service.hpp"

#include "ipc/detail/payload_codec.hpp"
#include "ipc/nested_payloads.hpp"

namespace tarnwick::ipc {

namespace detail {

using namespace data_portable_service;

// Describes the portable-service payload to the shared codec as compile-time data: a shape for
// each type, plus its member pointers or, for the variant itself, its names. The writer and both
// readers at the end only forward to the codec, so text and held sources follow the same
// descriptions. These specialisations must stay above those functions, because C++ requires an
// explicit specialisation to be declared before its first use.
template <>
struct Describe<ConnCount> {
    static constexpr Shape shape = Shape::newtype;
    static constexpr auto members = std::tuple{&ConnCount::count};
};

template <>
struct Describe<Mouse> {
    static constexpr Shape shape = Shape::tuple;
    // The members are listed by position and carry no names, so reordering them changes which
    // value belongs to which field.
    static constexpr auto members =
        std::tuple{&Mouse::bytes, &Mouse::number,     &Mouse::text,
                   &Mouse::code,  &Mouse::first_flag, &Mouse::second_flag};
};

template <>
struct Describe<Pointer> {
    static constexpr Shape shape = Shape::tuple;
    static constexpr auto members = std::tuple{&Pointer::bytes, &Pointer::number};
};

template <>
struct Describe<Key> {
    static constexpr Shape shape = Shape::newtype;
    static constexpr auto members = std::tuple{&Key::bytes};
};

template <>
struct Describe<CmShowElevation> {
    static constexpr Shape shape = Shape::newtype;
    static constexpr auto members = std::tuple{&CmShowElevation::show};
};

template <>
struct Describe<DataPortableService> {
    static constexpr Shape shape = Shape::tagged;
    // Ping, Pong, RequestStart and WillClose appear by name alone; the other five names also have
    // a description of their own above.
    static constexpr std::string_view names[] = {"Ping",         "Pong",      "ConnCount",
                                                 "Mouse",        "Pointer",   "Key",
                                                 "RequestStart", "WillClose", "CmShowElevation"};
};

}  // namespace detail

void write_payload(std::string& out, const DataPortableService& value) {
    detail::write_value(out, value);
}

platform::Result<DataPortableService> read_payload(wmx_common::json::TextSource& source,
                                                   PayloadTag<DataPortableService>) {
    return detail::read_as<DataPortableService>(source);
}

platform::Result<DataPortableService> read_payload(wmx_common::json::HeldSource& source,
                                                   PayloadTag<DataPortableService>) {
    return detail::read_as<DataPortableService>(source);
}

}  // namespace tarnwick::ipc
