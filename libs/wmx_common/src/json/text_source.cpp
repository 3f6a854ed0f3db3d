// The direct-path source: each operation skips leading whitespace, checks the first character
// of the value it expects and reads exactly that value.
#include "wmx_common/json/text_source.hpp"

#include "scan.hpp"
#include "tree.hpp"

namespace wmx_common::json {

namespace {

bool starts_number(char c) {
    return c == '-' || (c >= '0' && c <= '9');
}

}  // namespace

platform::Status TextSource::open_level() {
    if (++depth_ > max_depth) {
        return refusal("recursion limit exceeded");
    }
    return {};
}

platform::Status TextSource::expect(char c) {
    scan::skip_whitespace(p_, end_);
    if (p_ == end_) {
        return refusal("EOF while parsing a value");
    }
    if (*p_ != c) {
        return refusal(std::string("invalid type: expected `") + c + "`");
    }
    ++p_;
    return {};
}

platform::Result<JsonType> TextSource::peek() {
    scan::skip_whitespace(p_, end_);
    if (p_ == end_) {
        return refusal("EOF while parsing a value");
    }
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
        default:
            break;
    }
    if (starts_number(*p_)) {
        return JsonType::number;
    }
    return refusal("expected value");
}

platform::Status TextSource::read_null() {
    scan::skip_whitespace(p_, end_);
    if (p_ == end_ || *p_ != 'n') {
        return refusal("invalid type: expected null");
    }
    return scan::read_literal(p_, end_, "null");
}

platform::Result<bool> TextSource::take_null() {
    scan::skip_whitespace(p_, end_);
    if (p_ == end_ || *p_ != 'n') {
        return false;
    }
    if (auto status = scan::read_literal(p_, end_, "null"); !status) {
        return status.take_error();
    }
    return true;
}

platform::Result<bool> TextSource::read_bool() {
    scan::skip_whitespace(p_, end_);
    if (p_ != end_ && (*p_ == 't' || *p_ == 'f')) {
        const bool value = *p_ == 't';
        if (auto status = scan::read_literal(p_, end_, value ? "true" : "false"); !status) {
            return status.take_error();
        }
        return value;
    }
    return refusal("invalid type: expected a boolean");
}

platform::Result<std::string> TextSource::read_text() {
    scan::skip_whitespace(p_, end_);
    if (p_ == end_ || *p_ != '"') {
        return refusal("invalid type: expected a string");
    }
    std::string text;
    if (auto status = scan::read_string(p_, end_, &text, scan::StringMode::strict); !status) {
        return status.take_error();
    }
    return text;
}

platform::Result<std::string_view> TextSource::read_name() {
    scan::skip_whitespace(p_, end_);
    if (p_ == end_ || *p_ != '"') {
        return refusal("invalid type: expected a string");
    }
    return scan::read_string_view(p_, end_, scratch_);
}

platform::Result<Number> TextSource::read_number() {
    scan::skip_whitespace(p_, end_);
    if (p_ == end_ || !starts_number(*p_)) {
        return refusal("invalid type: expected a number");
    }
    return scan::read_number(p_, end_);
}

platform::Result<std::vector<std::uint8_t>> TextSource::read_shared_bytes() {
    scan::skip_whitespace(p_, end_);
    if (p_ != end_ && *p_ == '"') {
        std::string bytes;
        if (auto status = scan::read_string(p_, end_, &bytes, scan::StringMode::bytes); !status) {
            return status.take_error();
        }
        return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    }
    auto cursor = begin_array();
    if (!cursor) {
        return refusal("invalid type: expected a byte list or a string");
    }
    std::vector<std::uint8_t> bytes;
    for (;;) {
        auto more = next_element(*cursor);
        if (!more) {
            return more.take_error();
        }
        if (!*more) {
            return bytes;
        }
        auto number = read_number();
        auto byte = number ? number_to_integer<std::uint8_t>(*number) : number.take_error();
        if (!byte) {
            return byte.take_error();
        }
        bytes.push_back(*byte);
    }
}

platform::Result<TextSource::ArrayCursor> TextSource::begin_array() {
    if (auto status = expect('['); !status) {
        return status.take_error();
    }
    if (auto status = open_level(); !status) {
        return status.take_error();
    }
    return ArrayCursor{};
}

platform::Result<bool> TextSource::next_element(ArrayCursor& cursor) {
    scan::skip_whitespace(p_, end_);
    const bool first = cursor.first;
    cursor.first = false;
    if (p_ != end_ && *p_ == ']') {
        ++p_;
        --depth_;
        // "[1,]" is caught by the element read after the ",", so a "]" here follows "[" or
        // a complete element.
        return false;
    }
    if (first) {
        return true;
    }
    if (p_ != end_ && *p_ == ',') {
        ++p_;
        return true;
    }
    return refusal("expected `,` or `]`");
}

platform::Result<TextSource::ObjectCursor> TextSource::begin_object() {
    if (auto status = expect('{'); !status) {
        return status.take_error();
    }
    if (auto status = open_level(); !status) {
        return status.take_error();
    }
    return ObjectCursor{};
}

platform::Result<std::optional<std::string_view>> TextSource::next_member(ObjectCursor& cursor) {
    scan::skip_whitespace(p_, end_);
    if (p_ == end_) {
        return refusal("EOF while parsing an object");
    }
    if (*p_ == '}' && cursor.first) {
        ++p_;
        --depth_;
        return std::optional<std::string_view>();
    }
    if (!cursor.first) {
        if (*p_ == '}') {
            ++p_;
            --depth_;
            return std::optional<std::string_view>();
        }
        if (*p_ != ',') {
            return refusal("expected `,` or `}`");
        }
        ++p_;
        scan::skip_whitespace(p_, end_);
    }
    cursor.first = false;
    if (p_ == end_ || *p_ != '"') {
        return refusal("key must be a string");
    }
    auto name = scan::read_string_view(p_, end_, scratch_);
    if (!name) {
        return name.take_error();
    }
    if (auto status = expect(':'); !status) {
        return status.take_error();
    }
    return std::optional<std::string_view>(*name);
}

platform::Status TextSource::skip() {
    return scan::skip_value(p_, end_, depth_);
}

platform::Result<Value> TextSource::hold() {
    return scan::hold_value(p_, end_, depth_);
}

platform::Result<std::size_t> TextSource::read_array_form_tag(std::span<const Variant> variants) {
    scan::skip_whitespace(p_, end_);
    if (p_ == end_ || *p_ != '"') {
        return refusal("invalid type: expected variant identifier");
    }
    auto name = read_name();
    if (!name) {
        return name.take_error();
    }
    return match_variant(variants, *name);
}

platform::Status TextSource::read_unit_value() {
    return read_null();
}

platform::Status TextSource::finish() {
    scan::skip_whitespace(p_, end_);
    if (p_ != end_) {
        return refusal("trailing characters");
    }
    return {};
}

}  // namespace wmx_common::json
