// The field tables of every rendezvous message, built at compile time from member pointers: the
// kind of each field follows from the C++ type of its member, so a table cannot disagree with
// its struct. The tests compare every table with protoc's descriptor of the same message.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "transport/rendezvous_proto/field_table.hpp"

namespace transport::rendezvous_proto {

namespace {

template <class T>
struct MemberTraits;
template <class C, class V>
struct MemberTraits<V C::*> {
    using Object = C;
    using Value = V;
};

template <class T>
inline constexpr const MessageTable* kTableOf = nullptr;

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// The kind of a field holding a V (for a message field: the optional's value type).
template <class V>
constexpr FieldKind kind_of() {
    if constexpr (std::is_same_v<V, std::string>) {
        return FieldKind::string;
    } else if constexpr (std::is_same_v<V, Bytes>) {
        return FieldKind::bytes;
    } else if constexpr (std::is_same_v<V, std::int32_t>) {
        return FieldKind::int32;
    } else if constexpr (std::is_same_v<V, bool>) {
        return FieldKind::boolean;
    } else if constexpr (std::is_same_v<V, std::int64_t>) {
        return FieldKind::int64;
    } else if constexpr (std::is_same_v<V, std::vector<std::string>>) {
        return FieldKind::repeated_string;
    } else if constexpr (std::is_same_v<V, std::vector<Bytes>>) {
        return FieldKind::repeated_bytes;
    } else {
        static_assert(kTableOf<V> != nullptr, "a message field needs its table defined first");
        return FieldKind::message;
    }
}

template <auto Member>
struct Plain {
    using M = typename MemberTraits<decltype(Member)>::Object;
    static const void* get(const void* m) { return &(static_cast<const M*>(m)->*Member); }
    static void* set(void* m) { return &(static_cast<M*>(m)->*Member); }
};

template <auto Member>
struct Optional {
    using M = typename MemberTraits<decltype(Member)>::Object;
    static const void* get(const void* m) {
        const auto& field = static_cast<const M*>(m)->*Member;
        return field ? &*field : nullptr;
    }
    static void* set(void* m) { return &(static_cast<M*>(m)->*Member).emplace(); }
};

template <auto Member, std::size_t I>
struct OneofMember {
    using M = typename MemberTraits<decltype(Member)>::Object;
    static const void* get(const void* m) {
        return std::get_if<I>(&(static_cast<const M*>(m)->*Member));
    }
    static void* set(void* m) { return &(static_cast<M*>(m)->*Member).template emplace<I>(); }
};

template <class V>
constexpr const MessageTable* sub_table() {
    if constexpr (kind_of<V>() == FieldKind::message) {
        return kTableOf<V>;
    } else {
        return nullptr;
    }
}

constexpr FieldInfo field_info(std::uint32_t number, FieldKind kind, bool in_oneof,
                               std::size_t alternative, const MessageTable* sub,
                               const void* (*get)(const void*), void* (*set)(void*)) {
    const FieldTag tag = field_tag(number, kind);
    return {number, kind, tag.length, tag.bytes, in_oneof, static_cast<std::uint8_t>(alternative),
            sub,    get,  set};
}

// A field that is not a oneof member: a plain value, a repeated value or an optional message.
template <auto Member>
constexpr FieldInfo field(std::uint32_t number) {
    using V = typename MemberTraits<decltype(Member)>::Value;
    if constexpr (IsOptional<V>::value) {
        using S = typename V::value_type;
        return field_info(number, kind_of<S>(), false, 0, sub_table<S>(), &Optional<Member>::get,
                          &Optional<Member>::set);
    } else {
        return field_info(number, kind_of<V>(), false, 0, nullptr, &Plain<Member>::get,
                          &Plain<Member>::set);
    }
}

// Alternative I of the oneof variant `Member`.
template <auto Member, std::size_t I>
constexpr FieldInfo oneof(std::uint32_t number) {
    using V = std::variant_alternative_t<I, typename MemberTraits<decltype(Member)>::Value>;
    return field_info(number, kind_of<V>(), true, I, sub_table<V>(), &OneofMember<Member, I>::get,
                      &OneofMember<Member, I>::set);
}

template <auto Member>
std::size_t variant_index(const void* m) {
    using M = typename MemberTraits<decltype(Member)>::Object;
    return (static_cast<const M*>(m)->*Member).index();
}

template <std::size_t N>
constexpr std::array<std::uint8_t, kMaxTableFieldNumber + 1> slots(
    const std::array<FieldInfo, N>& fields) {
    std::array<std::uint8_t, kMaxTableFieldNumber + 1> out{};
    for (std::size_t i = 0; i < N; ++i) {
        out[fields[i].number] = static_cast<std::uint8_t>(i + 1);
    }
    return out;
}

template <std::size_t N>
constexpr std::array<std::uint8_t, kMaxTableFieldNumber + 1> alternative_slots(
    const std::array<FieldInfo, N>& fields) {
    std::array<std::uint8_t, kMaxTableFieldNumber + 1> out{};
    for (std::size_t i = 0; i < N; ++i) {
        if (fields[i].in_oneof) {
            out[fields[i].alternative] = static_cast<std::uint8_t>(i + 1);
        }
    }
    return out;
}

struct PlainFields {
    std::uint8_t count = 0;
    std::array<std::uint8_t, kMaxTableFieldNumber + 1> indexes{};
};

template <std::size_t N>
constexpr PlainFields plain_fields(const std::array<FieldInfo, N>& fields) {
    PlainFields out;
    for (std::size_t i = 0; i < N; ++i) {
        if (!fields[i].in_oneof) {
            out.indexes[out.count++] = static_cast<std::uint8_t>(i);
        }
    }
    return out;
}

template <class M>
UnknownFields* unknown_of(void* m) {
    return &static_cast<M*>(m)->unknown;
}
template <class M>
const UnknownFields* unknown_of_const(const void* m) {
    return &static_cast<const M*>(m)->unknown;
}

template <class M, std::size_t N>
constexpr MessageTable table(std::string_view name, const std::array<FieldInfo, N>& fields) {
    const PlainFields plain = plain_fields(fields);
    return {name,
            fields,
            slots(fields),
            plain.count,
            plain.indexes,
            &unknown_of<M>,
            &unknown_of_const<M>,
            nullptr,
            {}};
}

// A table of a message whose oneof is the variant `Oneof`.
template <auto Oneof, std::size_t N>
constexpr MessageTable table_with_oneof(std::string_view name,
                                        const std::array<FieldInfo, N>& fields) {
    using M = typename MemberTraits<decltype(Oneof)>::Object;
    const PlainFields plain = plain_fields(fields);
    return {name,
            fields,
            slots(fields),
            plain.count,
            plain.indexes,
            &unknown_of<M>,
            &unknown_of_const<M>,
            &variant_index<Oneof>,
            alternative_slots(fields)};
}

// Message fields refer to the tables of WrappedInt64 and ServerListUpdate, so those come first.
constexpr std::array kWrappedInt64Fields = {field<&WrappedInt64::value>(1)};
constexpr MessageTable kWrappedInt64 = table<WrappedInt64>("WrappedInt64", kWrappedInt64Fields);
template <>
inline constexpr const MessageTable* kTableOf<WrappedInt64> = &kWrappedInt64;

constexpr std::array kServerListUpdateFields = {
    field<&ServerListUpdate::serial>(1),
    field<&ServerListUpdate::servers>(2),
};
constexpr MessageTable kServerListUpdate =
    table<ServerListUpdate>("ServerListUpdate", kServerListUpdateFields);
template <>
inline constexpr const MessageTable* kTableOf<ServerListUpdate> = &kServerListUpdate;

constexpr std::array kNatProbeRequestFields = {field<&NatProbeRequest::serial>(1)};
constexpr MessageTable kNatProbeRequest =
    table<NatProbeRequest>("NatProbeRequest", kNatProbeRequestFields);
template <>
inline constexpr const MessageTable* kTableOf<NatProbeRequest> = &kNatProbeRequest;

constexpr std::array kNatProbeReplyFields = {
    field<&NatProbeReply::port>(1),
    field<&NatProbeReply::server_update>(2),
};
constexpr MessageTable kNatProbeReply = table<NatProbeReply>("NatProbeReply", kNatProbeReplyFields);
template <>
inline constexpr const MessageTable* kTableOf<NatProbeReply> = &kNatProbeReply;

constexpr std::array kCase6Fields = {field<&Case6Message::f1>(1), field<&Case6Message::f2>(2)};
constexpr MessageTable kCase6 = table<Case6Message>("Case6Message", kCase6Fields);
template <>
inline constexpr const MessageTable* kTableOf<Case6Message> = &kCase6;

constexpr std::array kCase7Fields = {field<&Case7Message::f2>(2)};
constexpr MessageTable kCase7 = table<Case7Message>("Case7Message", kCase7Fields);
template <>
inline constexpr const MessageTable* kTableOf<Case7Message> = &kCase7;

constexpr std::array kCase8Fields = {
    field<&Case8Message::f1>(1),   field<&Case8Message::f2>(2), field<&Case8Message::f3>(3),
    field<&Case8Message::f4>(4),   field<&Case8Message::f5>(5), field<&Case8Message::f6>(6),
    field<&Case8Message::f7>(7),   field<&Case8Message::f8>(8), field<&Case8Message::f9>(9),
    field<&Case8Message::f10>(10),
};
constexpr MessageTable kCase8 = table<Case8Message>("Case8Message", kCase8Fields);
template <>
inline constexpr const MessageTable* kTableOf<Case8Message> = &kCase8;

constexpr std::array kCase9Fields = {
    field<&Case9Message::f1>(1), field<&Case9Message::f2>(2), field<&Case9Message::f3>(3),
    field<&Case9Message::f4>(4), field<&Case9Message::f5>(5), field<&Case9Message::f6>(6),
    field<&Case9Message::f7>(7), field<&Case9Message::f8>(8),
};
constexpr MessageTable kCase9 = table<Case9Message>("Case9Message", kCase9Fields);
template <>
inline constexpr const MessageTable* kTableOf<Case9Message> = &kCase9;

constexpr std::array kCase10Fields = {
    field<&Case10Message::f1>(1), field<&Case10Message::f2>(2), field<&Case10Message::f3>(3),
    field<&Case10Message::f4>(4), field<&Case10Message::f5>(5), field<&Case10Message::f6>(6),
    field<&Case10Message::f7>(7),
};
constexpr MessageTable kCase10 = table<Case10Message>("Case10Message", kCase10Fields);
template <>
inline constexpr const MessageTable* kTableOf<Case10Message> = &kCase10;

constexpr std::array kCase11Fields = {
    field<&Case11Message::f1>(1),        field<&Case11Message::f2>(2),
    field<&Case11Message::f3>(3),        field<&Case11Message::f4>(4),
    oneof<&Case11Message::choice, 1>(5), oneof<&Case11Message::choice, 2>(6),
    field<&Case11Message::f7>(7),        field<&Case11Message::f8>(8),
    field<&Case11Message::f9>(9),        field<&Case11Message::f10>(10),
    field<&Case11Message::f11>(11),
};
constexpr MessageTable kCase11 =
    table_with_oneof<&Case11Message::choice>("Case11Message", kCase11Fields);
template <>
inline constexpr const MessageTable* kTableOf<Case11Message> = &kCase11;

constexpr std::array kCase12Fields = {
    field<&Case12Message::f1>(1),
    field<&Case12Message::f2>(2),
    field<&Case12Message::f3>(3),
    field<&Case12Message::f4>(4),
};
constexpr MessageTable kCase12 = table<Case12Message>("Case12Message", kCase12Fields);
template <>
inline constexpr const MessageTable* kTableOf<Case12Message> = &kCase12;

constexpr std::array kCase13Fields = {
    field<&Case13Message::f1>(1), field<&Case13Message::f2>(2), field<&Case13Message::f3>(3),
    field<&Case13Message::f4>(4), field<&Case13Message::f5>(5), field<&Case13Message::f6>(6),
};
constexpr MessageTable kCase13 = table<Case13Message>("Case13Message", kCase13Fields);
template <>
inline constexpr const MessageTable* kTableOf<Case13Message> = &kCase13;

constexpr std::array kCase15Fields = {
    field<&Case15Message::f1>(1), field<&Case15Message::f2>(2), field<&Case15Message::f3>(3),
    field<&Case15Message::f4>(4), field<&Case15Message::f5>(5),
};
constexpr MessageTable kCase15 = table<Case15Message>("Case15Message", kCase15Fields);
template <>
inline constexpr const MessageTable* kTableOf<Case15Message> = &kCase15;

constexpr std::array kCase16Fields = {field<&Case16Message::f1>(1), field<&Case16Message::f2>(2)};
constexpr MessageTable kCase16 = table<Case16Message>("Case16Message", kCase16Fields);
template <>
inline constexpr const MessageTable* kTableOf<Case16Message> = &kCase16;

constexpr std::array kCase17Fields = {field<&Case17Message::f1>(1)};
constexpr MessageTable kCase17 = table<Case17Message>("Case17Message", kCase17Fields);
template <>
inline constexpr const MessageTable* kTableOf<Case17Message> = &kCase17;

constexpr std::array kCase18Fields = {
    field<&Case18Message::f1>(1), field<&Case18Message::f2>(2), field<&Case18Message::f3>(3),
    field<&Case18Message::f4>(4), field<&Case18Message::f5>(5), field<&Case18Message::f6>(6),
    field<&Case18Message::f7>(7), field<&Case18Message::f8>(8), field<&Case18Message::f9>(9),
};
constexpr MessageTable kCase18 = table<Case18Message>("Case18Message", kCase18Fields);
template <>
inline constexpr const MessageTable* kTableOf<Case18Message> = &kCase18;

constexpr std::array kCase19Fields = {
    field<&Case19Message::f1>(1),        field<&Case19Message::f2>(2),
    field<&Case19Message::f3>(3),        oneof<&Case19Message::choice, 1>(4),
    oneof<&Case19Message::choice, 2>(5), field<&Case19Message::f6>(6),
    field<&Case19Message::f7>(7),        field<&Case19Message::f9>(9),
    field<&Case19Message::f10>(10),      field<&Case19Message::f11>(11),
};
constexpr MessageTable kCase19 =
    table_with_oneof<&Case19Message::choice>("Case19Message", kCase19Fields);
template <>
inline constexpr const MessageTable* kTableOf<Case19Message> = &kCase19;

constexpr std::array kCase22Fields = {
    field<&Case22Message::f1>(1), field<&Case22Message::f2>(2), field<&Case22Message::f3>(3),
    field<&Case22Message::f4>(4), field<&Case22Message::f5>(5), field<&Case22Message::f6>(6),
    field<&Case22Message::f7>(7),
};
constexpr MessageTable kCase22 = table<Case22Message>("Case22Message", kCase22Fields);
template <>
inline constexpr const MessageTable* kTableOf<Case22Message> = &kCase22;

constexpr std::array kCase23Fields = {field<&Case23Message::f1>(1), field<&Case23Message::f2>(2)};
constexpr MessageTable kCase23 = table<Case23Message>("Case23Message", kCase23Fields);
template <>
inline constexpr const MessageTable* kTableOf<Case23Message> = &kCase23;

constexpr std::array kCase24Fields = {field<&Case24Message::f1>(1)};
constexpr MessageTable kCase24 = table<Case24Message>("Case24Message", kCase24Fields);
template <>
inline constexpr const MessageTable* kTableOf<Case24Message> = &kCase24;

constexpr std::array kCase25Fields = {field<&Case25Message::f1>(1)};
constexpr MessageTable kCase25 = table<Case25Message>("Case25Message", kCase25Fields);
template <>
inline constexpr const MessageTable* kTableOf<Case25Message> = &kCase25;

constexpr std::array kCase26Fields = {field<&Case26Message::f1>(1)};
constexpr MessageTable kCase26 = table<Case26Message>("Case26Message", kCase26Fields);
template <>
inline constexpr const MessageTable* kTableOf<Case26Message> = &kCase26;

// The payload's alternative I is the case of field number I + 5.
template <std::size_t... I>
constexpr std::array<FieldInfo, sizeof...(I)> case_fields(std::index_sequence<I...>) {
    return {oneof<&RendezvousMessage::payload, I + 1>(static_cast<std::uint32_t>(I) +
                                                      kFirstCaseField)...};
}
constexpr std::array kRendezvousFields =
    case_fields(std::make_index_sequence<kLastCaseField - kFirstCaseField + 1>{});
constexpr MessageTable kRendezvousMessage =
    table_with_oneof<&RendezvousMessage::payload>("RendezvousMessage", kRendezvousFields);

constexpr std::array<const MessageTable*, 23> kAllTables = {
    &kRendezvousMessage,
    &kCase6,
    &kCase7,
    &kCase8,
    &kCase9,
    &kCase10,
    &kCase11,
    &kCase12,
    &kCase13,
    &kServerListUpdate,
    &kCase15,
    &kCase16,
    &kCase17,
    &kCase18,
    &kCase19,
    &kNatProbeRequest,
    &kNatProbeReply,
    &kCase22,
    &kCase23,
    &kCase24,
    &kCase25,
    &kCase26,
    &kWrappedInt64,
};

}  // namespace

const MessageTable& rendezvous_message_table() {
    return kRendezvousMessage;
}

std::span<const MessageTable* const> all_message_tables() {
    return kAllTables;
}

}  // namespace transport::rendezvous_proto
