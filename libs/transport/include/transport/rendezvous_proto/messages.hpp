// The messages of the rendezvous protocol as plain value types, one struct per message of
// proto/rendezvous.proto.
//
// Every frame exchanged with a rendezvous server holds one `RendezvousMessage`: a payload that is
// one of 21 sub-messages (field numbers 6 to 26) or none. Sub-messages without a role in the
// service are named after the field number that carries them and their fields `f<number>`; an
// inner oneof is the variant `choice`, whose alternative index i holds the i-th member in field
// order (index 0: none set). A message field is an optional owned sub-message. Fields that a
// message's schema does not declare are kept in `unknown` and written back by the encoder.
//
// `encode` and `parse` are the codec (src/rendezvous_proto/), driven by the field tables of
// field_table.hpp.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "platform/result.hpp"

namespace transport::rendezvous_proto {

using Bytes = std::vector<std::uint8_t>;

// The values of one undeclared field number, per wire type, each list in arrival order.
struct UnknownValues {
    std::vector<std::uint32_t> fixed32;   // wire type 5
    std::vector<std::uint64_t> fixed64;   // wire type 1
    std::vector<std::uint64_t> varints;   // wire type 0
    std::vector<Bytes> length_delimited;  // wire type 2

    bool operator==(const UnknownValues&) const = default;
};

// Undeclared fields by field number; re-emitted in ascending number order.
using UnknownFields = std::map<std::uint32_t, UnknownValues>;

struct WrappedInt64 {
    std::int64_t value = 0;
    UnknownFields unknown;
    bool operator==(const WrappedInt64&) const = default;
};

struct ServerListUpdate {
    std::int32_t serial = 0;
    std::vector<std::string> servers;
    UnknownFields unknown;
    bool operator==(const ServerListUpdate&) const = default;
};

struct NatProbeRequest {
    std::int32_t serial = 0;
    UnknownFields unknown;
    bool operator==(const NatProbeRequest&) const = default;
};

struct NatProbeReply {
    std::int32_t port = 0;
    std::optional<ServerListUpdate> server_update;
    UnknownFields unknown;
    bool operator==(const NatProbeReply&) const = default;
};

struct Case6Message {
    std::string f1;
    std::int32_t f2 = 0;
    UnknownFields unknown;
    bool operator==(const Case6Message&) const = default;
};

struct Case7Message {
    bool f2 = false;
    UnknownFields unknown;
    bool operator==(const Case7Message&) const = default;
};

struct Case8Message {
    std::string f1;
    std::int32_t f2 = 0;
    std::string f3;
    std::int32_t f4 = 0;
    std::string f5;
    std::string f6;
    std::int32_t f7 = 0;
    bool f8 = false;
    std::int32_t f9 = 0;
    Bytes f10;
    UnknownFields unknown;
    bool operator==(const Case8Message&) const = default;
};

struct Case9Message {
    Bytes f1;
    std::string f2;
    std::int32_t f3 = 0;
    std::int32_t f4 = 0;
    bool f5 = false;
    std::int32_t f6 = 0;
    Bytes f7;
    std::optional<WrappedInt64> f8;
    UnknownFields unknown;
    bool operator==(const Case9Message&) const = default;
};

struct Case10Message {
    Bytes f1;
    std::string f2;
    std::string f3;
    std::int32_t f4 = 0;
    std::string f5;
    std::int32_t f6 = 0;
    Bytes f7;
    UnknownFields unknown;
    bool operator==(const Case10Message&) const = default;
};

struct Case11Message {
    Bytes f1;
    Bytes f2;
    std::int32_t f3 = 0;
    std::string f4;
    // 1: field 5 (int32), 2: field 6 (bool).
    std::variant<std::monostate, std::int32_t, bool> choice;
    std::string f7;
    std::int32_t f8 = 0;
    bool f9 = false;
    std::int32_t f10 = 0;
    Bytes f11;
    UnknownFields unknown;
    bool operator==(const Case11Message&) const = default;
};

struct Case12Message {
    Bytes f1;
    std::string f2;
    Bytes f3;
    std::optional<WrappedInt64> f4;
    UnknownFields unknown;
    bool operator==(const Case12Message&) const = default;
};

struct Case13Message {
    Bytes f1;
    Bytes f2;
    std::string f3;
    std::string f4;
    std::string f5;
    Bytes f6;
    UnknownFields unknown;
    bool operator==(const Case13Message&) const = default;
};

struct Case15Message {
    std::string f1;
    Bytes f2;
    Bytes f3;
    std::string f4;
    bool f5 = false;
    UnknownFields unknown;
    bool operator==(const Case15Message&) const = default;
};

struct Case16Message {
    std::int32_t f1 = 0;
    std::int32_t f2 = 0;
    UnknownFields unknown;
    bool operator==(const Case16Message&) const = default;
};

struct Case17Message {
    std::string f1;
    UnknownFields unknown;
    bool operator==(const Case17Message&) const = default;
};

struct Case18Message {
    std::string f1;
    std::string f2;
    Bytes f3;
    std::string f4;
    bool f5 = false;
    std::string f6;
    std::int32_t f7 = 0;
    std::string f8;
    std::optional<WrappedInt64> f9;
    UnknownFields unknown;
    bool operator==(const Case18Message&) const = default;
};

struct Case19Message {
    Bytes f1;
    std::string f2;
    std::string f3;
    // 1: field 4 (string), 2: field 5 (bytes).
    std::variant<std::monostate, std::string, Bytes> choice;
    std::string f6;
    std::string f7;
    std::int32_t f9 = 0;
    Bytes f10;
    std::int32_t f11 = 0;
    UnknownFields unknown;
    bool operator==(const Case19Message&) const = default;
};

struct Case22Message {
    std::string f1;
    std::string f2;
    std::string f3;
    std::string f4;
    std::string f5;
    std::string f6;
    std::string f7;
    UnknownFields unknown;
    bool operator==(const Case22Message&) const = default;
};

struct Case23Message {
    std::string f1;
    std::vector<std::string> f2;
    UnknownFields unknown;
    bool operator==(const Case23Message&) const = default;
};

struct Case24Message {
    Bytes f1;
    UnknownFields unknown;
    bool operator==(const Case24Message&) const = default;
};

struct Case25Message {
    std::vector<Bytes> f1;
    UnknownFields unknown;
    bool operator==(const Case25Message&) const = default;
};

struct Case26Message {
    std::string f1;
    UnknownFields unknown;
    bool operator==(const Case26Message&) const = default;
};

// The payload: alternative index i (1 to 21) is the case of field number i + 5.
using RendezvousPayload =
    std::variant<std::monostate, Case6Message, Case7Message, Case8Message, Case9Message,
                 Case10Message, Case11Message, Case12Message, Case13Message, ServerListUpdate,
                 Case15Message, Case16Message, Case17Message, Case18Message, Case19Message,
                 NatProbeRequest, NatProbeReply, Case22Message, Case23Message, Case24Message,
                 Case25Message, Case26Message>;

inline constexpr std::uint32_t kFirstCaseField = 6;
inline constexpr std::uint32_t kLastCaseField = 26;

struct RendezvousMessage {
    RendezvousPayload payload;
    UnknownFields unknown;

    bool operator==(const RendezvousMessage&) const = default;

    // The field number of the set case (6 to 26), 0 when none is set.
    std::uint32_t case_number() const {
        return payload.index() == 0 ? 0 : static_cast<std::uint32_t>(payload.index()) + 5;
    }
    template <class T>
    bool holds() const {
        return std::holds_alternative<T>(payload);
    }
    // The sub-message of the set case when it is a T, else nullptr.
    template <class T>
    T* get_if() {
        return std::get_if<T>(&payload);
    }
    template <class T>
    const T* get_if() const {
        return std::get_if<T>(&payload);
    }
    // Sets the case, replacing whichever was set.
    template <class T>
    T& set(T value) {
        return payload.template emplace<T>(std::move(value));
    }
    void clear() { payload = std::monostate{}; }

    // The wire bytes, exactly as long as the encoded size. Fails only when the message or one
    // of its sub-messages would take 2^32 bytes or more. Safe to call from several threads on
    // one message: the sizes are kept per call.
    platform::Result<Bytes> encode() const;
    // The message in the bytes of one whole frame, or a failure naming its kind; never a partly
    // filled message. A later occurrence of a case or message field replaces the earlier one.
    static platform::Result<RendezvousMessage> parse(std::span<const std::uint8_t> frame);
    // Reads fields from the input into this message until the input ends; on a failure the
    // message is left partly changed, which is why `parse` starts from a fresh one.
    platform::Status merge_from(std::span<const std::uint8_t> input);
};

}  // namespace transport::rendezvous_proto
