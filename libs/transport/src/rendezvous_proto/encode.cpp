// The rendezvous encoder: a size pass from the leaves up, one allocation of exactly the encoded
// size, and a write pass that takes every length prefix from the sizes of the first pass.
//
// The sizes of the sub-messages live in a list local to the call, in the order the size pass
// meets the sub-messages; the write pass meets them in the same order, because both walk the
// fields by the same rule: the declared fields that are not oneof members in ascending number,
// then the set member of the inner oneof, then the unknown fields in ascending number (per number
// fixed32, fixed64, varint, length-delimited values). Sizes are counted in 64 bits; a message of
// 2^32 bytes or more is refused rather than written with a truncated length.
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "transport/rendezvous_proto/field_table.hpp"
#include "wire.hpp"

namespace transport::rendezvous_proto {

namespace {

using wire::varint_length;

constexpr std::uint64_t kSizeLimit = std::uint64_t{1} << 32;

// Sub-message sizes in visiting order. The service's messages nest at most two sub-messages
// deep, so the inline slots are the common case.
class SizeList {
  public:
    std::size_t push() {
        if (count_ < inline_.size()) {
            return count_++;
        }
        more_.push_back(0);
        return count_++;
    }
    std::uint64_t& at(std::size_t i) {
        return i < inline_.size() ? inline_[i] : more_[i - inline_.size()];
    }

  private:
    std::array<std::uint64_t, 16> inline_;  // only slots below count_ are meaningful
    std::vector<std::uint64_t> more_;
    std::size_t count_ = 0;
};

// Calls f(field, value) for every field that is written, in write order. One call site, so the
// per-field work is inlined into the loop.
template <class F>
[[gnu::always_inline]] inline void for_each_written(const MessageTable& table, const void* message,
                                                    F&& f) {
    const FieldInfo* member = table.set_oneof_member(message);
    const std::size_t count = table.plain_count;
    for (std::size_t i = 0; i <= count; ++i) {
        const FieldInfo* field = member;
        if (i < count) {
            field = &table.fields[table.plain_fields[i]];
        } else if (member == nullptr) {
            break;
        }
        f(*field, field->get(message));
    }
}

template <class S>
std::uint64_t delimited_size(std::uint64_t tag_length, const S& value) {
    return tag_length + varint_length(value.size()) + value.size();
}

template <class S>
std::uint64_t repeated_size(std::uint64_t tag_length, const std::vector<S>& values) {
    std::uint64_t size = 0;
    for (const S& value : values) {
        size += delimited_size(tag_length, value);
    }
    return size;
}

std::uint64_t unknown_size(const UnknownFields& unknown) {
    std::uint64_t size = 0;
    for (const auto& [number, values] : unknown) {
        const std::uint64_t tag_length = varint_length(wire::tag_of(number, 0));
        size += values.fixed32.size() * (tag_length + 4);
        size += values.fixed64.size() * (tag_length + 8);
        for (const std::uint64_t value : values.varints) {
            size += tag_length + varint_length(value);
        }
        size += repeated_size(tag_length, values.length_delimited);
    }
    return size;
}

struct SizePass {
    SizeList& sizes;
    bool too_large = false;

    std::uint64_t message(const MessageTable& table, const void* message) {
        std::uint64_t size = 0;
        for_each_written(table, message, [&](const FieldInfo& field, const void* value) {
            size += this->field(field, value);
        });
        size += unknown_size(*table.unknown_of(message));
        too_large = too_large || size >= kSizeLimit;
        return size;
    }

    [[gnu::always_inline]] std::uint64_t field(const FieldInfo& field, const void* value) {
        if (value == nullptr) {
            return 0;
        }
        const std::uint64_t tag_length = field.tag_length;
        const bool always = field.in_oneof;
        switch (field.kind) {
            case FieldKind::string: {
                const auto& text = *static_cast<const std::string*>(value);
                return always || !text.empty() ? delimited_size(tag_length, text) : 0;
            }
            case FieldKind::bytes: {
                const auto& bytes = *static_cast<const Bytes*>(value);
                return always || !bytes.empty() ? delimited_size(tag_length, bytes) : 0;
            }
            case FieldKind::int32: {
                const auto number = *static_cast<const std::int32_t*>(value);
                return always || number != 0
                           ? tag_length + varint_length(wire::int32_varint(number))
                           : 0;
            }
            case FieldKind::boolean:
                return always || *static_cast<const bool*>(value) ? tag_length + 1 : 0;
            case FieldKind::int64: {
                const auto number =
                    static_cast<std::uint64_t>(*static_cast<const std::int64_t*>(value));
                return always || number != 0 ? tag_length + varint_length(number) : 0;
            }
            case FieldKind::message: {
                const std::size_t slot = sizes.push();
                const std::uint64_t size = message(*field.sub, value);
                sizes.at(slot) = size;
                return tag_length + varint_length(size) + size;
            }
            case FieldKind::repeated_string:
                return repeated_size(tag_length,
                                     *static_cast<const std::vector<std::string>*>(value));
            case FieldKind::repeated_bytes:
                return repeated_size(tag_length, *static_cast<const std::vector<Bytes>*>(value));
        }
        return 0;
    }
};

struct WritePass {
    SizeList& sizes;
    std::size_t next_size = 0;
    std::uint8_t* out;

    // The tag of an undeclared field.
    void tag(std::uint32_t number, std::uint32_t wire_type) {
        out = wire::write_varint(out, wire::tag_of(number, wire_type));
    }
    // The precomputed tag of a declared field.
    void tag(const FieldInfo& field) {
        out[0] = field.tag[0];
        if (field.tag_length > 1) {
            std::memcpy(out + 1, field.tag.data() + 1, field.tag_length - 1u);
        }
        out += field.tag_length;
    }
    void varint(std::uint64_t value) { out = wire::write_varint(out, value); }
    // A length prefix and the bytes, after the tag.
    template <class S>
    void delimited_value(const S& value) {
        varint(value.size());
        if (!value.empty()) {
            std::memcpy(out, value.data(), value.size());
            out += value.size();
        }
    }
    template <class S>
    void delimited(const FieldInfo& field, const S& value) {
        tag(field);
        delimited_value(value);
    }
    template <class S>
    void repeated(const FieldInfo& field, const std::vector<S>& values) {
        for (const S& value : values) {
            delimited(field, value);
        }
    }
    void little_endian(std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            *out++ = static_cast<std::uint8_t>(value >> (8 * i));
        }
    }

    void message(const MessageTable& table, const void* message) {
        for_each_written(table, message, [&](const FieldInfo& field, const void* value) {
            this->field(field, value);
        });
        unknown(*table.unknown_of(message));
    }

    [[gnu::always_inline]] void field(const FieldInfo& field, const void* value) {
        if (value == nullptr) {
            return;
        }
        const bool always = field.in_oneof;
        switch (field.kind) {
            case FieldKind::string: {
                const auto& text = *static_cast<const std::string*>(value);
                if (always || !text.empty()) {
                    delimited(field, text);
                }
                return;
            }
            case FieldKind::bytes: {
                const auto& bytes = *static_cast<const Bytes*>(value);
                if (always || !bytes.empty()) {
                    delimited(field, bytes);
                }
                return;
            }
            case FieldKind::int32: {
                const auto number = *static_cast<const std::int32_t*>(value);
                if (always || number != 0) {
                    tag(field);
                    varint(wire::int32_varint(number));
                }
                return;
            }
            case FieldKind::boolean: {
                const bool flag = *static_cast<const bool*>(value);
                if (always || flag) {
                    tag(field);
                    *out++ = flag ? 1 : 0;
                }
                return;
            }
            case FieldKind::int64: {
                const auto number =
                    static_cast<std::uint64_t>(*static_cast<const std::int64_t*>(value));
                if (always || number != 0) {
                    tag(field);
                    varint(number);
                }
                return;
            }
            case FieldKind::message:
                tag(field);
                varint(sizes.at(next_size++));
                message(*field.sub, value);
                return;
            case FieldKind::repeated_string:
                repeated(field, *static_cast<const std::vector<std::string>*>(value));
                return;
            case FieldKind::repeated_bytes:
                repeated(field, *static_cast<const std::vector<Bytes>*>(value));
                return;
        }
    }

    void unknown(const UnknownFields& unknown) {
        for (const auto& [number, values] : unknown) {
            for (const std::uint32_t value : values.fixed32) {
                tag(number, wire::kFixed32);
                little_endian(value, 4);
            }
            for (const std::uint64_t value : values.fixed64) {
                tag(number, wire::kFixed64);
                little_endian(value, 8);
            }
            for (const std::uint64_t value : values.varints) {
                tag(number, wire::kVarint);
                varint(value);
            }
            for (const Bytes& value : values.length_delimited) {
                tag(number, wire::kLengthDelimited);
                delimited_value(value);
            }
        }
    }
};

}  // namespace

platform::Result<Bytes> RendezvousMessage::encode() const {
    const MessageTable& table = rendezvous_message_table();
    SizeList sizes;
    SizePass size_pass{sizes};
    const std::uint64_t size = size_pass.message(table, this);
    if (size_pass.too_large) {
        return platform::Error{"rendezvous message of 2^32 bytes or more cannot be encoded"};
    }
    Bytes out(static_cast<std::size_t>(size));
    WritePass write_pass{sizes, 0, out.data()};
    write_pass.message(table, this);
    return out;
}

}  // namespace transport::rendezvous_proto
