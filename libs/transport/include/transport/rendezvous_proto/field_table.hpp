// The field tables that drive the rendezvous codec: one table per message, listing every declared
// field with its number, its kind, whether it belongs to the message's inner oneof, and how to
// reach its storage in the message struct. One generic reader and one generic writer walk them.
//
// A table lists its fields in ascending field number. `slot_of_number` maps a field number below
// 32 to the field's index + 1 (0: undeclared), so the reader finds a field in one step.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "transport/rendezvous_proto/messages.hpp"

namespace transport::rendezvous_proto {

enum class FieldKind : std::uint8_t {
    string,           // std::string, UTF-8
    bytes,            // Bytes
    int32,            // std::int32_t
    boolean,          // bool
    int64,            // std::int64_t, plain varint
    message,          // a sub-message
    repeated_string,  // std::vector<std::string>
    repeated_bytes,   // std::vector<Bytes>
};

// The wire type a field of the kind is written with: 0 (varint) or 2 (length-delimited).
constexpr std::uint32_t wire_type_of(FieldKind kind) {
    return kind == FieldKind::int32 || kind == FieldKind::boolean || kind == FieldKind::int64 ? 0
                                                                                              : 2;
}

struct MessageTable;

// The varint bytes of the tag of field `number` in a field of `kind`.
struct FieldTag {
    std::uint8_t length = 0;
    std::array<std::uint8_t, 5> bytes{};
};
constexpr FieldTag field_tag(std::uint32_t number, FieldKind kind) {
    FieldTag out;
    std::uint32_t value = (number << 3) | wire_type_of(kind);
    while (value >= 0x80) {
        out.bytes[out.length++] = static_cast<std::uint8_t>(value | 0x80);
        value >>= 7;
    }
    out.bytes[out.length++] = static_cast<std::uint8_t>(value);
    return out;
}

struct FieldInfo {
    std::uint32_t number;
    FieldKind kind;
    // The field's tag (number << 3 | wire type) as varint bytes, for the writer.
    std::uint8_t tag_length;
    std::array<std::uint8_t, 5> tag;
    bool in_oneof;             // a member of the message's inner oneof (or the top-level payload)
    std::uint8_t alternative;  // a oneof member's index in the oneof variant (from 1); else 0
    const MessageTable* sub;   // the table of a message field; nullptr otherwise
    // The field's value in `message`; nullptr for a message field that is absent or a oneof
    // member that is not the set one.
    const void* (*get)(const void* message);
    // Makes the field present and returns its storage: a message field or oneof member starts
    // afresh from its default (replacing what was there), any other field is returned as it is.
    void* (*set)(void* message);
};

inline constexpr std::uint32_t kMaxTableFieldNumber = 31;

struct MessageTable {
    std::string_view name;  // the message's name in proto/rendezvous.proto
    std::span<const FieldInfo> fields;
    std::array<std::uint8_t, kMaxTableFieldNumber + 1> slot_of_number;
    // The indexes of the fields that are not oneof members, in ascending field number: the
    // writer's order before the set oneof member.
    std::uint8_t plain_count;
    std::array<std::uint8_t, kMaxTableFieldNumber + 1> plain_fields;
    UnknownFields* (*unknown)(void* message);
    const UnknownFields* (*unknown_of)(const void* message);
    // The variant index of the set oneof member (0: none); nullptr for a message without a
    // oneof. `slot_of_alternative` maps it to the member's field index + 1.
    std::size_t (*oneof_index)(const void* message);
    std::array<std::uint8_t, kMaxTableFieldNumber + 1> slot_of_alternative;

    const FieldInfo* find(std::uint32_t number) const {
        if (number > kMaxTableFieldNumber || slot_of_number[number] == 0) {
            return nullptr;
        }
        return &fields[slot_of_number[number] - 1];
    }
    // The set member of the oneof, nullptr when none is set or the message has no oneof.
    const FieldInfo* set_oneof_member(const void* message) const {
        if (oneof_index == nullptr) {
            return nullptr;
        }
        const std::size_t index = oneof_index(message);
        return index == 0 ? nullptr : &fields[slot_of_alternative[index] - 1];
    }
};

// The table of the top-level message, whose fields are the 21 cases of its payload.
const MessageTable& rendezvous_message_table();
// Every message table: the top-level message, its 21 cases and `WrappedInt64`.
std::span<const MessageTable* const> all_message_tables();

}  // namespace transport::rendezvous_proto
