// The rendezvous decoder: one generic reading loop over the field tables.
//
// The reader works on the frame's bytes in place and copies out only strings, bytes and unknown
// values, each after checking that its bytes are present. Stricter than common protobuf readers,
// and on purpose: a later occurrence of a case or message field replaces the earlier one, an int32
// outside the signed 32-bit range and a string that is not UTF-8 refuse the frame, and a declared
// length that runs past the end of the input refuses it too, at every level. Sub-messages and
// groups nested inside skipped groups count as open levels; more than 100 refuse the frame.
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/utf8.hpp"
#include "transport/rendezvous_proto/field_table.hpp"
#include "wire.hpp"

namespace transport::rendezvous_proto {

namespace {

constexpr int kMaxLevels = 100;

enum class Failure {
    none,
    malformed_varint,
    tag_too_long,
    bad_tag,
    stray_end_group,
    int32_range,
    not_utf8,
    beyond_enclosing,
    truncated,
    too_deep,
};

const char* failure_text(Failure failure) {
    switch (failure) {
        case Failure::malformed_varint:
            return "malformed varint";
        case Failure::tag_too_long:
            return "tag of 32 bits or more";
        case Failure::bad_tag:
            return "wire type 6 or 7, or field number 0";
        case Failure::stray_end_group:
            return "closing group tag without a group";
        case Failure::int32_range:
            return "int32 out of range";
        case Failure::not_utf8:
            return "text is not UTF-8";
        case Failure::beyond_enclosing:
            return "length overflows or reaches beyond its enclosing message";
        case Failure::truncated:
            return "input ends inside a field";
        case Failure::too_deep:
            return "more than 100 open levels";
        case Failure::none:
            break;
    }
    return "no failure";
}

class Reader {
  public:
    explicit Reader(std::span<const std::uint8_t> input)
        : at_(input.data()), input_end_(input.data() + input.size()), end_(input_end_) {}

    Failure failure() const { return failure_; }

    // Reads fields into `message` up to the current end.
    bool message(const MessageTable& table, void* message) {
        while (at_ < end_) {
            std::uint32_t number = 0;
            std::uint32_t wire_type = 0;
            if (!tag(number, wire_type)) {
                return false;
            }
            const FieldInfo* field = table.find(number);
            const bool ok = field != nullptr && wire_type_of(field->kind) == wire_type
                                ? this->field(*field, message)
                                : unknown(*table.unknown(message), number, wire_type);
            if (!ok) {
                return false;
            }
        }
        return true;
    }

  private:
    bool fail(Failure failure) {
        failure_ = failure;
        return false;
    }
    // Fewer bytes left before the current end than a field needs.
    bool fail_short() {
        return fail(end_ == input_end_ ? Failure::truncated : Failure::beyond_enclosing);
    }
    std::size_t left() const { return static_cast<std::size_t>(end_ - at_); }

    bool varint(std::uint64_t& value) {
        value = 0;
        for (int i = 0; i < 10; ++i) {
            if (at_ == end_) {
                return fail_short();
            }
            const std::uint8_t byte = *at_++;
            if (i == 9 && byte > 1) {
                return fail(Failure::malformed_varint);
            }
            value |= std::uint64_t{byte & 0x7Fu} << (7 * i);
            if ((byte & 0x80) == 0) {
                return true;
            }
        }
        return fail(Failure::malformed_varint);  // not reached: the tenth byte ends the loop
    }

    bool tag(std::uint32_t& number, std::uint32_t& wire_type) {
        std::uint32_t value = 0;
        for (int i = 0; i < 5; ++i) {
            if (at_ == end_) {
                return fail_short();
            }
            const std::uint8_t byte = *at_++;
            if (i == 4 && byte > 0x0F) {
                return fail(Failure::tag_too_long);
            }
            value |= std::uint32_t{byte & 0x7Fu} << (7 * i);
            if ((byte & 0x80) == 0) {
                break;
            }
        }
        number = value >> 3;
        wire_type = value & 7;
        if (wire_type > 5 || number == 0) {
            return fail(Failure::bad_tag);
        }
        return true;
    }

    // A length prefix below 2^32 whose bytes are all present; leaves `at_` on the first of them.
    bool length(std::size_t& out) {
        std::uint64_t value = 0;
        if (!varint(value)) {
            return false;
        }
        if (value > std::numeric_limits<std::uint32_t>::max()) {
            return fail(Failure::beyond_enclosing);
        }
        if (value > left()) {
            return fail_short();
        }
        out = static_cast<std::size_t>(value);
        return true;
    }

    bool skip(std::size_t bytes) {
        if (bytes > left()) {
            return fail_short();
        }
        at_ += bytes;
        return true;
    }

    template <class S>
    bool delimited(S& out, bool utf8) {
        std::size_t size = 0;
        if (!length(size)) {
            return false;
        }
        if (utf8 &&
            !platform::is_valid_utf8(std::string_view(reinterpret_cast<const char*>(at_), size))) {
            return fail(Failure::not_utf8);
        }
        if constexpr (std::is_same_v<S, std::string>) {
            out.assign(reinterpret_cast<const char*>(at_), size);
        } else {
            out.assign(at_, at_ + size);
        }
        at_ += size;
        return true;
    }

    bool field(const FieldInfo& field, void* message) {
        switch (field.kind) {
            case FieldKind::int32: {
                std::uint64_t value = 0;
                if (!varint(value)) {
                    return false;
                }
                const auto wide = static_cast<std::int64_t>(value);
                if (wide < std::numeric_limits<std::int32_t>::min() ||
                    wide > std::numeric_limits<std::int32_t>::max()) {
                    return fail(Failure::int32_range);
                }
                *static_cast<std::int32_t*>(field.set(message)) = static_cast<std::int32_t>(wide);
                return true;
            }
            case FieldKind::boolean: {
                std::uint64_t value = 0;
                if (!varint(value)) {
                    return false;
                }
                *static_cast<bool*>(field.set(message)) = value != 0;
                return true;
            }
            case FieldKind::int64: {
                std::uint64_t value = 0;
                if (!varint(value)) {
                    return false;
                }
                *static_cast<std::int64_t*>(field.set(message)) = static_cast<std::int64_t>(value);
                return true;
            }
            case FieldKind::string:
                return delimited(*static_cast<std::string*>(field.set(message)), true);
            case FieldKind::bytes:
                return delimited(*static_cast<Bytes*>(field.set(message)), false);
            case FieldKind::repeated_string: {
                std::string value;
                if (!delimited(value, true)) {
                    return false;
                }
                static_cast<std::vector<std::string>*>(field.set(message))
                    ->push_back(std::move(value));
                return true;
            }
            case FieldKind::repeated_bytes: {
                Bytes value;
                if (!delimited(value, false)) {
                    return false;
                }
                static_cast<std::vector<Bytes>*>(field.set(message))->push_back(std::move(value));
                return true;
            }
            case FieldKind::message:
                return sub_message(field, message);
        }
        return false;
    }

    bool sub_message(const FieldInfo& field, void* message) {
        if (levels_ >= kMaxLevels) {
            return fail(Failure::too_deep);
        }
        std::uint64_t size = 0;
        if (!varint(size)) {
            return false;
        }
        // Nothing is set up for the declared length until its bytes are known to be there.
        if (size > static_cast<std::uint64_t>(input_end_ - at_)) {
            return fail(Failure::truncated);
        }
        if (size > left()) {
            return fail(Failure::beyond_enclosing);
        }
        const std::uint8_t* enclosing_end = end_;
        end_ = at_ + size;
        ++levels_;
        const bool ok = this->message(*field.sub, field.set(message));
        --levels_;
        end_ = enclosing_end;
        return ok;
    }

    bool fixed(std::uint64_t& value, int bytes) {
        if (static_cast<std::size_t>(bytes) > left()) {
            return fail_short();
        }
        value = 0;
        for (int i = 0; i < bytes; ++i) {
            value |= std::uint64_t{at_[i]} << (8 * i);
        }
        at_ += bytes;
        return true;
    }

    bool unknown(UnknownFields& unknown, std::uint32_t number, std::uint32_t wire_type) {
        std::uint64_t value = 0;
        switch (wire_type) {
            case wire::kVarint:
                if (!varint(value)) {
                    return false;
                }
                unknown[number].varints.push_back(value);
                return true;
            case wire::kFixed64:
                if (!fixed(value, 8)) {
                    return false;
                }
                unknown[number].fixed64.push_back(value);
                return true;
            case wire::kFixed32:
                if (!fixed(value, 4)) {
                    return false;
                }
                unknown[number].fixed32.push_back(static_cast<std::uint32_t>(value));
                return true;
            case wire::kLengthDelimited: {
                Bytes bytes;
                if (!delimited(bytes, false)) {
                    return false;
                }
                unknown[number].length_delimited.push_back(std::move(bytes));
                return true;
            }
            case wire::kStartGroup:
                return skip_group();
            default:
                return fail(Failure::stray_end_group);
        }
    }

    // Skips up to the end tag of the group whose start tag was just read. The group itself opens
    // no level; each group nested inside it opens one while it is skipped.
    bool skip_group() {
        int nested = 0;
        for (;;) {
            if (at_ == end_) {
                return fail_short();
            }
            std::uint32_t number = 0;
            std::uint32_t wire_type = 0;
            if (!tag(number, wire_type)) {
                return false;
            }
            std::uint64_t value = 0;
            std::size_t size = 0;
            bool ok = true;
            switch (wire_type) {
                case wire::kVarint:
                    ok = varint(value);
                    break;
                case wire::kFixed64:
                    ok = skip(8);
                    break;
                case wire::kFixed32:
                    ok = skip(4);
                    break;
                case wire::kLengthDelimited:
                    ok = length(size) && skip(size);
                    break;
                case wire::kStartGroup:
                    if (levels_ >= kMaxLevels) {
                        return fail(Failure::too_deep);
                    }
                    ++levels_;
                    ++nested;
                    break;
                default:  // end of a group
                    if (nested == 0) {
                        return true;
                    }
                    --levels_;
                    --nested;
                    break;
            }
            if (!ok) {
                return false;
            }
        }
    }

    const std::uint8_t* at_;
    const std::uint8_t* input_end_;
    const std::uint8_t* end_;  // the end of the innermost open sub-message, else of the input
    int levels_ = 0;
    Failure failure_ = Failure::none;
};

}  // namespace

platform::Status RendezvousMessage::merge_from(std::span<const std::uint8_t> input) {
    Reader reader(input);
    if (!reader.message(rendezvous_message_table(), this)) {
        return platform::Error::io(platform::IoKind::invalid_data, failure_text(reader.failure()));
    }
    return {};
}

platform::Result<RendezvousMessage> RendezvousMessage::parse(std::span<const std::uint8_t> frame) {
    RendezvousMessage message;
    auto status = message.merge_from(frame);
    if (!status) {
        return status.take_error();
    }
    return message;
}

}  // namespace transport::rendezvous_proto
