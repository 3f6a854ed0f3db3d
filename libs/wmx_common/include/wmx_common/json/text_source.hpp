// The direct path: a source that reads values straight from the message text, in one forward
// pass, with a read position.
//
// The text must already be valid UTF-8 (`platform::is_valid_utf8`). Whitespace is space, tab,
// line feed and carriage return only. Arrays and objects count towards the depth limit as they
// are opened, also while a value is skipped or held. Member names without escapes come back as
// views into the text; only names with escapes are decoded, into a scratch buffer that the
// next read reuses.
//
// Where the direct path differs from held content:
// - a variant tag in the array form must be a string;
// - a variant without payload named by a one-member object needs `null` as its value;
// - a string read as a shared byte buffer takes raw control characters as bytes and an
//   escaped surrogate that forms no pair as its three-byte encoded form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wmx_common/json/basics.hpp"
#include "wmx_common/json/detail/scan_inline.hpp"
#include "wmx_common/json/number.hpp"
#include "wmx_common/json/value.hpp"

namespace wmx_common::json {

class TextSource {
  public:
    explicit TextSource(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}
    // A source for a text of another format whose arrays and objects may nest `extra_levels`
    // levels deeper than `max_depth`.
    TextSource(std::string_view text, int extra_levels) : TextSource(text) {
        depth_ = -extra_levels;
    }

    struct ArrayCursor {
        bool first = true;
    };
    struct ObjectCursor {
        bool first = true;
    };

    // The kind of the next value, told by its first character; refuses at the end of the text
    // or at a character that starts no value.
    platform::Result<JsonType> peek();

    platform::Status read_null();
    // Consumes a `null` when one is next; false, with nothing consumed, for any other value.
    platform::Result<bool> take_null();
    platform::Result<bool> read_bool();
    platform::Result<std::string> read_text();
    // A string read for matching; the view lives until the next read.
    platform::Result<std::string_view> read_name();
    platform::Result<Number> read_number();
    // The common case of an integer read, inline: a number of one to eighteen digits without
    // sign, leading zero, fraction or exponent, at the read position with no whitespace before
    // it, is consumed and its value returned. `no_plain_unsigned`, with nothing consumed, for
    // anything else, which `read_number` then reads.
    static constexpr std::uint64_t no_plain_unsigned = static_cast<std::uint64_t>(-1);
    std::uint64_t take_plain_unsigned() {
        const char* p = p_;
        const char* stop = end_ - p > 18 ? p + 18 : end_;
        std::uint64_t value = 0;
        for (; p != stop && *p >= '0' && *p <= '9'; ++p) {
            value = value * 10 + static_cast<std::uint64_t>(*p - '0');
        }
        const auto digits = p - p_;
        const bool ends =
            p == end_ || ((*p < '0' || *p > '9') && *p != '.' && *p != 'e' && *p != 'E');
        if (digits == 0 || (*p_ == '0' && digits > 1) || !ends) {
            return no_plain_unsigned;
        }
        p_ = p;
        return value;
    }
    // A byte list, or a string whose bytes become the buffer (control characters and lone
    // escaped surrogates allowed, see above).
    platform::Result<std::vector<std::uint8_t>> read_shared_bytes();
    // A byte list in the form writers give it: "[", integers 0-255 with no sign, leading
    // zero or whitespace, separated by ",", then "]". For anything else, valid JSON or not,
    // nullopt with the read position unchanged, so that the general readers take it.
    std::optional<std::vector<std::uint8_t>> take_compact_byte_list();

    platform::Result<ArrayCursor> begin_array();
    // True when another element follows, the source then stands at it; false at the end.
    platform::Result<bool> next_element(ArrayCursor& cursor);
    platform::Result<ObjectCursor> begin_object();
    // The next member's name, the source then stands at its value; nullopt at the end.
    platform::Result<std::optional<std::string_view>> next_member(ObjectCursor& cursor);

    // The writers' opening of a tagged object, `{"t":"Name"` with no whitespace and no escape,
    // when the text at the read position starts so and Name is one of `variants`: consumed, as
    // `begin_object`, `next_member` and `read_name` would, and the variant's index returned. The
    // object then stands after its first member. Otherwise nullopt, with nothing consumed, so
    // that the general readers take the text.
    std::optional<std::size_t> take_leading_tag(const VariantIndex& variants);
    // After `take_leading_tag`: consumes `,"c":` when the text goes on so, as `next_member`
    // would when it reads the member "c"; false, with nothing consumed, otherwise.
    bool take_content_member() {
        constexpr std::size_t size = 5;  // ,"c":
        if (end_ - p_ >= static_cast<std::ptrdiff_t>(size) &&
            std::memcmp(p_, ",\"c\":", size) == 0) {
            p_ += size;
            return true;
        }
        return false;
    }

    // Passes over one whole value of any kind, still checking it.
    platform::Status skip();
    // Reads the next value into a held value.
    platform::Result<Value> hold();

    // The tag of a variant family's array form: a string naming a variant.
    platform::Result<std::size_t> read_array_form_tag(std::span<const Variant> variants);
    // The value that marks a variant without payload in a one-member object: `null`.
    platform::Status read_unit_value();

    // Refuses anything but whitespace from here to the end of the text.
    platform::Status finish();

  private:
    platform::Status expect(char c);
    // Out-of-line ends of the inline steps below: refusals, and names with escapes.
    static platform::Error syntax_error(const char* text);
    platform::Result<std::string_view> read_escaped_name();
    platform::Result<std::optional<std::string_view>> member_name();

    const char* p_;
    const char* end_;
    int depth_ = 0;
    std::string scratch_;
};

// The steps that run once per token are inline, so that their results need not go through
// memory; anything unusual is handed to an out-of-line step.

[[gnu::always_inline]] inline platform::Result<JsonType> TextSource::peek() {
    detail::skip_whitespace(p_, end_);
    if (p_ != end_) {
        switch (*p_) {
            case '{':
                return JsonType::object;
            case '[':
                return JsonType::array;
            case '"':
                return JsonType::string;
            case 't':
            case 'f':
                return JsonType::boolean;
            case 'n':
                return JsonType::null;
            case '-':
                return JsonType::number;
            default:
                if (*p_ >= '0' && *p_ <= '9') {
                    return JsonType::number;
                }
        }
    }
    return syntax_error(p_ == end_ ? "EOF while parsing a value" : "expected value");
}

inline platform::Result<std::string_view> TextSource::read_name() {
    detail::skip_whitespace(p_, end_);
    if (p_ != end_ && *p_ == '"') {
        const char* begin = p_ + 1;
        const char* stop = detail::find_string_stop(begin, end_);
        if (stop != end_ && *stop == '"') {
            p_ = stop + 1;
            return std::string_view(begin, static_cast<std::size_t>(stop - begin));
        }
    }
    return read_escaped_name();
}

inline platform::Result<TextSource::ArrayCursor> TextSource::begin_array() {
    detail::skip_whitespace(p_, end_);
    if (p_ != end_ && *p_ == '[' && depth_ < max_depth) {
        ++p_;
        ++depth_;
        return ArrayCursor{};
    }
    if (auto status = expect('['); !status) {
        return status.take_error();
    }
    return syntax_error("recursion limit exceeded");
}

inline platform::Result<bool> TextSource::next_element(ArrayCursor& cursor) {
    detail::skip_whitespace(p_, end_);
    const bool first = cursor.first;
    cursor.first = false;
    if (p_ != end_ && *p_ == ']') {
        // "[1,]" is refused by the element read after the ",", so a "]" here follows the
        // "[" or a complete element.
        ++p_;
        --depth_;
        return false;
    }
    if (first) {
        return true;
    }
    if (p_ != end_ && *p_ == ',') {
        ++p_;
        return true;
    }
    return syntax_error("expected `,` or `]`");
}

inline platform::Result<TextSource::ObjectCursor> TextSource::begin_object() {
    detail::skip_whitespace(p_, end_);
    if (p_ != end_ && *p_ == '{' && depth_ < max_depth) {
        ++p_;
        ++depth_;
        return ObjectCursor{};
    }
    if (auto status = expect('{'); !status) {
        return status.take_error();
    }
    return syntax_error("recursion limit exceeded");
}

[[gnu::always_inline]] inline platform::Result<std::optional<std::string_view>>
TextSource::next_member(ObjectCursor& cursor) {
    detail::skip_whitespace(p_, end_);
    if (p_ != end_ && *p_ == '}') {
        ++p_;
        --depth_;
        return std::optional<std::string_view>();
    }
    if (!cursor.first) {
        if (p_ == end_ || *p_ != ',') {
            return syntax_error("expected `,` or `}`");
        }
        ++p_;
        detail::skip_whitespace(p_, end_);
    }
    cursor.first = false;
    if (p_ != end_ && *p_ == '"') {
        const char* begin = p_ + 1;
        const char* stop = detail::find_string_stop(begin, end_);
        if (end_ - stop >= 2 && stop[0] == '"' && stop[1] == ':') {
            p_ = stop + 2;
            return std::optional<std::string_view>(
                std::string_view(begin, static_cast<std::size_t>(stop - begin)));
        }
    }
    return member_name();
}

inline std::optional<std::size_t> TextSource::take_leading_tag(const VariantIndex& variants) {
    constexpr std::size_t opening = 6;  // {"t":"
    if (end_ - p_ < static_cast<std::ptrdiff_t>(opening) + 1 || depth_ >= max_depth ||
        std::memcmp(p_, "{\"t\":\"", opening) != 0) {
        return std::nullopt;
    }
    const char* begin = p_ + opening;
    const char* stop = detail::find_string_stop(begin, end_);
    if (stop == end_ || *stop != '"') {
        return std::nullopt;
    }
    const std::size_t index =
        variants.find(std::string_view(begin, static_cast<std::size_t>(stop - begin)));
    if (index == VariantIndex::npos) {
        return std::nullopt;
    }
    p_ = stop + 1;
    ++depth_;
    return index;
}

}  // namespace wmx_common::json
