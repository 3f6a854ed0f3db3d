// Reading and writing the portable-service payload `DataPortableService`: the description of
// each variant for the payload codec.
#include "ipc/data/portable_service.hpp"

#include "ipc/data/detail/payload_codec.hpp"
#include "ipc/data/nested_payloads.hpp"

namespace tarnwick::ipc {

namespace payload_codec {

using namespace data_portable_service;

template <>
struct Describe<ConnCount> : Shaped<Shape::newtype, &ConnCount::count> {};

// A tuple has no member names on the wire, so the order of these six pointers is the format
// itself; moving one changes what the other side reads.
template <>
struct Describe<Mouse> : Shaped<Shape::tuple, &Mouse::bytes, &Mouse::number, &Mouse::text,
                                &Mouse::code, &Mouse::first_flag, &Mouse::second_flag> {};

template <>
struct Describe<Pointer> : Shaped<Shape::tuple, &Pointer::bytes, &Pointer::number> {};

template <>
struct Describe<Key> : Shaped<Shape::newtype, &Key::bytes> {};

template <>
struct Describe<CmShowElevation> : Shaped<Shape::newtype, &CmShowElevation::show> {};

// Names match the variant's alternatives by position. Ping, Pong, RequestStart and WillClose have
// no description above, unlike the other five.
template <>
struct Describe<DataPortableService> : Shaped<Shape::tagged> {
    static constexpr std::string_view names[] = {"Ping",         "Pong",      "ConnCount",
                                                 "Mouse",        "Pointer",   "Key",
                                                 "RequestStart", "WillClose", "CmShowElevation"};
};

}  // namespace payload_codec

// Placed after the descriptions, which must be declared before the codec first uses them for this
// type.
TARNWICK_IPC_NESTED_PAYLOAD(DataPortableService)

}  // namespace tarnwick::ipc
