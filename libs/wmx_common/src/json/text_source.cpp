// The direct-path source: each operation skips leading whitespace, checks the first character
// of the value it expects and reads exactly that value.
#include "wmx_common/json/text_source.hpp"

#include "scan.hpp"
#include "tree.hpp"

namespace wmx_common::json {

namespace {

// Reads typed values straight from the text between p_ and end_, so calls must follow the order of
// the text. The first character settles whether the value has the expected kind, and the scan
// functions then move p_ over it. Names may be decoded into the shared scratch_, so a returned
// name should be used before another is read. depth_ goes along to the readers of whole values,
// which count further nesting from there. finish belongs after the outermost value.
bool starts_number(char c) {
    return c == '-' || (c >= '0' && c <= '9');
}

}  // namespace

platform::Error TextSource::syntax_error(const char* text) {
    return refusal(text);
}

// Skips no whitespace itself, so p_ must already stand at the quote. Names without escapes work
// too and come back as views into the text.
platform::Result<std::string_view> TextSource::read_escaped_name() {
    if (p_ == end_ || *p_ != '"') {
        return refusal("invalid type: expected a string");
    }
    return scan::read_string_view(p_, end_, scratch_);
}

platform::Result<std::optional<std::string_view>> TextSource::member_name() {
    if (p_ == end_ || *p_ != '"') {
        return refusal("key must be a string");
    }
    auto name = scan::read_string_view(p_, end_, scratch_);
    if (!name) {
        return name.take_error();
    }
    // Reading the colon leaves scratch_ alone, so the name is still valid when returned. p_ then
    // stands just after the colon, and the read of the value skips any whitespace.
    if (auto status = expect(':'); !status) {
        return status.take_error();
    }
    return std::optional<std::string_view>(*name);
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

platform::Status TextSource::read_null() {
    scan::skip_whitespace(p_, end_);
    if (p_ == end_ || *p_ != 'n') {
        return refusal("invalid type: expected null");
    }
    return scan::read_literal(p_, end_, "null");
}

// False means another kind of value follows, with at most whitespace consumed, so the caller can
// go on to read it. A word that starts with "n" but is not null is an error, not false.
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
        // The first letter alone picks the word to match, so "tru" is refused by read_literal
        // rather than as a wrong type.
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

platform::Result<Number> TextSource::read_number() {
    scan::skip_whitespace(p_, end_);
    if (p_ == end_ || !starts_number(*p_)) {
        return refusal("invalid type: expected a number");
    }
    return scan::read_number(p_, end_);
}

// A fast path for lists written without whitespace. An empty result is not an error: p_ still
// stands at the start of the value, and read_shared_bytes reads it again in the general way.
std::optional<std::vector<std::uint8_t>> TextSource::take_compact_byte_list() {
    scan::skip_whitespace(p_, end_);
    // Works on a copy of the position, which is written back to p_ only when the whole list has
    // been read.
    const char* p = p_;
    if (p == end_ || *p != '[' || depth_ >= max_depth) {
        return std::nullopt;
    }
    ++p;
    // Gathered on the stack first, so that a key-sized list costs one allocation.
    std::uint8_t gathered[128];
    std::size_t count = 0;
    std::vector<std::uint8_t> bytes;
    // Adds what is still on the stack to the bytes flushed earlier. It moves `bytes` out, so it
    // can run only once, as the last step.
    const auto finish = [&] {
        bytes.insert(bytes.end(), gathered, gathered + count);
        return std::optional<std::vector<std::uint8_t>>(std::move(bytes));
    };
    if (p != end_ && *p == ']') {
        p_ = p + 1;
        return finish();
    }
    for (;;) {
        // One to three digits, no leading zero, at most 255, then "," or "]". Near the end
        // of the text the general readers take over.
        if (end_ - p < 4) {
            return std::nullopt;
        }
        // The unsigned subtraction turns any character below "0" into a huge number, so one
        // comparison with 9 rules out everything that is not a digit.
        const auto d0 = static_cast<unsigned>(p[0] - '0');
        const auto d1 = static_cast<unsigned>(p[1] - '0');
        const auto d2 = static_cast<unsigned>(p[2] - '0');
        unsigned value = d0;
        std::size_t length = 1;
        if (d1 <= 9) {
            value = value * 10 + d1;
            length = d2 <= 9 ? 3 : 2;
            value = d2 <= 9 ? value * 10 + d2 : value;
        }
        p += length;
        // "255," gives length 3 and value 255 and passes. "07," fails for its leading zero, "256,"
        // for its value, and "1234" because a digit stands where the separator should be. A space
        // also ends the fast path.
        if (d0 > 9 || (d0 == 0 && length > 1) || value > 255 || (*p != ']' && *p != ',')) {
            return std::nullopt;
        }
        // Flushing before the store keeps the index in range: the 129th byte moves the first 128
        // to `bytes` and goes into slot 0.
        if (count == sizeof gathered) {
            bytes.insert(bytes.end(), gathered, gathered + count);
            count = 0;
        }
        gathered[count++] = static_cast<std::uint8_t>(value);
        if (*p++ == ']') {
            p_ = p;
            return finish();
        }
    }
}

platform::Result<std::vector<std::uint8_t>> TextSource::read_shared_bytes() {
    if (auto bytes = take_compact_byte_list()) {
        return std::move(*bytes);
    }
    scan::skip_whitespace(p_, end_);
    if (p_ != end_ && *p_ == '"') {
        std::string bytes;
        if (auto status = scan::read_string(p_, end_, &bytes, scan::StringMode::bytes); !status) {
            return status.take_error();
        }
        return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    }
    if (p_ == end_ || *p_ != '[') {
        return refusal("invalid type: expected a byte list or a string");
    }
    auto cursor = begin_array();
    if (!cursor) {
        return cursor.take_error();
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
        // Carries a failed read over into `byte`, so the one check below covers both a bad number
        // and one that does not convert to a byte.
        auto byte = number ? number_to_integer<std::uint8_t>(*number) : number.take_error();
        if (!byte) {
            return byte.take_error();
        }
        bytes.push_back(*byte);
    }
}

// Passing depth_ makes the levels already open count towards the limit, here and in hold.
platform::Status TextSource::skip() {
    return scan::skip_value(p_, end_, depth_);
}

platform::Result<Value> TextSource::hold() {
    return scan::hold_value(p_, end_, depth_);
}

platform::Result<std::size_t> TextSource::read_array_form_tag(std::span<const Variant> variants) {
    scan::skip_whitespace(p_, end_);
    // Only a name is accepted here; the held source also takes a variant's index.
    if (p_ == end_ || *p_ != '"') {
        return refusal("invalid type: expected variant identifier");
    }
    auto name = read_name();
    if (!name) {
        return name.take_error();
    }
    return match_variant(variants, *name);
}

// Accepts null alone, whereas the held source also takes an empty object as unit.
platform::Status TextSource::read_unit_value() {
    return read_null();
}

// Only whitespace may follow the value: "{} " passes and "{} x" is refused.
platform::Status TextSource::finish() {
    scan::skip_whitespace(p_, end_);
    if (p_ != end_) {
        return refusal("trailing characters");
    }
    return {};
}

}  // namespace wmx_common::json
