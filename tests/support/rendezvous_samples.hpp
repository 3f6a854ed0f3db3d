// Rendezvous messages for the codec's tests, fuzz targets and benchmarks: hex text to bytes, a
// message of any case with every field away from its default, and seeded random messages.
//
// The builders fill fields through the codec's field tables (rendezvous_proto/field_table.hpp),
// so they cover every field of every message without naming them; the oracle test checks the
// tables themselves against protoc's descriptors.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hex.hpp"
#include "transport/rendezvous_proto/field_table.hpp"

namespace test_support {

namespace rp = transport::rendezvous_proto;

// The prefix followed by the number in decimal. (A literal + std::string chain trips a false
// -Wrestrict of g++ 12 at -O3.)
inline std::string numbered(std::string prefix, int n) {
    prefix += std::to_string(n);
    return prefix;
}

// "A2 01 02" or "a20102" to bytes; other characters are skipped.
inline rp::Bytes hex_bytes(std::string_view text) {
    rp::Bytes out;
    int high = -1;
    for (const char c : text) {
        const int value = platform::hex_value(c);
        if (value < 0) {
            continue;
        }
        if (high < 0) {
            high = value;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + value));
            high = -1;
        }
    }
    return out;
}

// Fills every field of `message` (of `table`) with a value away from its default: negative
// int32s, true, texts and byte strings with the field number in them, repeated fields with an
// empty element first, message fields present and themselves full (`depth` levels below this
// one: a present but empty message at 0). The inner oneof gets its member number `oneof_pick`
// (0 or 1 among its members), set to 0, false or empty.
inline void fill_all(const rp::MessageTable& table, void* message, int oneof_pick, int depth) {
    int oneof_seen = 0;
    for (const rp::FieldInfo& field : table.fields) {
        if (field.in_oneof && oneof_seen++ != oneof_pick) {
            continue;
        }
        void* value = field.set(message);
        const auto n = static_cast<int>(field.number);
        switch (field.kind) {
            case rp::FieldKind::string:
                *static_cast<std::string*>(value) = field.in_oneof ? "" : numbered("t", n);
                break;
            case rp::FieldKind::bytes:
                *static_cast<rp::Bytes*>(value) =
                    field.in_oneof ? rp::Bytes{} : rp::Bytes{static_cast<std::uint8_t>(n), 0xFF};
                break;
            case rp::FieldKind::int32:
                *static_cast<std::int32_t*>(value) = field.in_oneof ? 0 : -n;
                break;
            case rp::FieldKind::boolean:
                *static_cast<bool*>(value) = !field.in_oneof;
                break;
            case rp::FieldKind::int64:
                *static_cast<std::int64_t*>(value) = -1000 * n;
                break;
            case rp::FieldKind::message:
                if (depth > 0) {
                    fill_all(*field.sub, value, oneof_pick, depth - 1);
                }
                break;
            case rp::FieldKind::repeated_string:
                *static_cast<std::vector<std::string>*>(value) = {"", numbered("r", n)};
                break;
            case rp::FieldKind::repeated_bytes:
                *static_cast<std::vector<rp::Bytes>*>(value) = {{}, {static_cast<std::uint8_t>(n)}};
                break;
        }
    }
}

// The top-level message with the case of `number` (6 to 26), every field of it non-default.
inline rp::RendezvousMessage full_case(std::uint32_t number, int oneof_pick = 0, int depth = 0) {
    rp::RendezvousMessage message;
    const rp::FieldInfo* field = rp::rendezvous_message_table().find(number);
    fill_all(*field->sub, field->set(&message), oneof_pick, depth);
    return message;
}

// Seeded random messages.
class RandomMessages {
  public:
    explicit RandomMessages(std::uint64_t seed) : random_(seed) {}

    // A random case (or none), each field set with probability 1/2, random values, and unknown
    // fields when `with_unknown`.
    rp::RendezvousMessage next(bool with_unknown) {
        rp::RendezvousMessage message;
        const auto pick = below(22);
        if (pick > 0) {
            const rp::FieldInfo* field =
                rp::rendezvous_message_table().find(static_cast<std::uint32_t>(pick) + 5);
            fill(*field->sub, field->set(&message), with_unknown);
        }
        if (with_unknown) {
            add_unknown(message.unknown, rp::rendezvous_message_table());
        }
        return message;
    }

    std::uint64_t below(std::uint64_t n) {
        return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(random_);
    }

    std::string text() {
        static constexpr std::string_view kPieces[] = {
            "a", "Z", "0", " ", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", ":", "."};
        std::string out;
        for (auto i = below(6); i > 0; --i) {
            out += kPieces[below(std::size(kPieces))];
        }
        return out;
    }
    rp::Bytes bytes() {
        rp::Bytes out(below(6));
        for (auto& b : out) {
            b = static_cast<std::uint8_t>(below(256));
        }
        return out;
    }
    std::int32_t int32() {
        static constexpr std::int32_t kEdges[] = {0,   1,    -1,         127,
                                                  128, -128, 2147483647, -2147483647 - 1};
        return below(2) ? kEdges[below(std::size(kEdges))]
                        : static_cast<std::int32_t>(static_cast<std::uint32_t>(random_()));
    }
    std::int64_t int64() {
        return below(2) ? static_cast<std::int64_t>(random_())
                        : static_cast<std::int64_t>(below(300));
    }

  private:
    void fill(const rp::MessageTable& table, void* message, bool with_unknown) {
        std::vector<const rp::FieldInfo*> members;
        for (const rp::FieldInfo& field : table.fields) {
            if (field.in_oneof) {
                members.push_back(&field);
            } else if (below(2)) {
                set_random(field, field.set(message), with_unknown);
            }
        }
        if (!members.empty() && below(2)) {
            const rp::FieldInfo& member = *members[below(members.size())];
            set_random(member, member.set(message), with_unknown);
        }
        if (with_unknown && below(3) == 0) {
            add_unknown(*table.unknown(message), table);
        }
    }

    void set_random(const rp::FieldInfo& field, void* value, bool with_unknown) {
        switch (field.kind) {
            case rp::FieldKind::string:
                *static_cast<std::string*>(value) = text();
                break;
            case rp::FieldKind::bytes:
                *static_cast<rp::Bytes*>(value) = bytes();
                break;
            case rp::FieldKind::int32:
                *static_cast<std::int32_t*>(value) = int32();
                break;
            case rp::FieldKind::boolean:
                *static_cast<bool*>(value) = below(2) != 0;
                break;
            case rp::FieldKind::int64:
                *static_cast<std::int64_t*>(value) = int64();
                break;
            case rp::FieldKind::message:
                fill(*field.sub, value, with_unknown);
                break;
            case rp::FieldKind::repeated_string:
                for (auto i = below(4); i > 0; --i) {
                    static_cast<std::vector<std::string>*>(value)->push_back(text());
                }
                break;
            case rp::FieldKind::repeated_bytes:
                for (auto i = below(4); i > 0; --i) {
                    static_cast<std::vector<rp::Bytes>*>(value)->push_back(bytes());
                }
                break;
        }
    }

    // Unknown fields: undeclared numbers, or declared numbers with a wire type other than
    // their own.
    void add_unknown(rp::UnknownFields& unknown, const rp::MessageTable& table) {
        for (auto i = 1 + below(3); i > 0; --i) {
            const auto number = static_cast<std::uint32_t>(1 + below(40));
            const rp::FieldInfo* declared = table.find(number);
            const auto wire_type = below(4);  // 0: varint, 1: fixed64, 2: bytes, 3: fixed32
            const std::uint32_t wire_types[] = {0, 1, 2, 5};
            if (declared && rp::wire_type_of(declared->kind) == wire_types[wire_type]) {
                continue;
            }
            auto& values = unknown[number];
            switch (wire_type) {
                case 0:
                    values.varints.push_back(random_() >> below(64));
                    break;
                case 1:
                    values.fixed64.push_back(random_());
                    break;
                case 2:
                    values.length_delimited.push_back(bytes());
                    break;
                default:
                    values.fixed32.push_back(static_cast<std::uint32_t>(random_()));
                    break;
            }
        }
    }

    std::mt19937_64 random_;
};

}  // namespace test_support
