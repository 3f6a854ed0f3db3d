// The JSON text of the trusted-device list: a compact writer and a strict reader of just the
// JSON this list needs (any value is still read, so unknown members can be skipped).
#include <fmt/format.h>

#include <array>
#include <limits>
#include <optional>

#include "wmx_common/config/trusted_devices.hpp"
#include "wmx_common/config/utf8.hpp"
#include "wmx_common/json/writer.hpp"

namespace wmx_common::config {
namespace {

using platform::Error;
using platform::Result;
using platform::Status;

constexpr int kMaxDepth = 128;
constexpr std::array<std::string_view, 5> kFields = {"hwid", "time", "id", "name", "platform"};

void append_device(std::string& out, const TrustedDevice& d) {
    out += "{\"hwid\":[";
    for (std::size_t i = 0; i < d.hwid.size(); ++i) {
        out += i == 0 ? "" : ",";
        out += std::to_string(d.hwid[i]);
    }
    out += "],\"time\":";
    out += std::to_string(d.time);
    out += ",\"id\":";
    json::write_json_string(out, d.id);
    out += ",\"name\":";
    json::write_json_string(out, d.name);
    out += ",\"platform\":";
    json::write_json_string(out, d.platform);
    out += '}';
}

// A JSON number as read: its sign and magnitude when it is an integer that fits 64 bits.
struct Number {
    bool negative = false;
    bool integral = true;
    std::optional<std::uint64_t> magnitude;
};

Error json_error(std::string text) {
    return Error::io(platform::IoKind::invalid_data, std::move(text));
}

// A cursor over the text with the reading steps of JSON values.
class Reader {
  public:
    explicit Reader(std::string_view text) : text_(text) {}

    void skip_space() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                       text_[pos_] == '\n' || text_[pos_] == '\r')) {
            ++pos_;
        }
    }
    bool at_end() {
        skip_space();
        return pos_ == text_.size();
    }
    char peek() {
        skip_space();
        return pos_ < text_.size() ? text_[pos_] : '\0';
    }
    bool consume(char c) {
        if (peek() != c) {
            return false;
        }
        ++pos_;
        return true;
    }
    Status expect(char c) {
        if (!consume(c)) {
            return json_error(fmt::format("expected `{}` at {}", c, pos_));
        }
        return {};
    }
    // After an element of an array or an object: true at its end, false before the next one.
    Result<bool> end_or_comma(char close) {
        if (consume(close)) {
            return true;
        }
        if (!consume(',')) {
            return json_error(fmt::format("expected `,` or `{}` at {}", close, pos_));
        }
        if (peek() == close) {
            return json_error("trailing comma");
        }
        return false;
    }

    Result<std::string> string();
    Result<Number> number();
    Status skip_value(int depth);

  private:
    Result<char32_t> hex4();
    Result<char32_t> escaped_code_point();
    bool literal(std::string_view word);
    Status skip_container(char close, bool object, int depth);

    std::string_view text_;
    std::size_t pos_ = 0;
};

Result<char32_t> Reader::hex4() {
    if (text_.size() - pos_ < 4) {
        return json_error("EOF while parsing a string");
    }
    char32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = text_[pos_++];
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0) {
            return json_error("invalid escape");
        }
        value = value * 16 + static_cast<char32_t>(digit);
    }
    return value;
}

// The code point of a \u escape (the "\u" consumed), joining a surrogate pair.
Result<char32_t> Reader::escaped_code_point() {
    auto first = hex4();
    if (!first.ok() || *first < 0xD800 || *first > 0xDFFF) {
        return first;
    }
    if (*first >= 0xDC00 || text_.substr(pos_, 2) != "\\u") {
        return json_error("lone surrogate in hex escape");
    }
    pos_ += 2;
    auto second = hex4();
    if (!second.ok()) {
        return second;
    }
    if (*second < 0xDC00 || *second > 0xDFFF) {
        return json_error("lone surrogate in hex escape");
    }
    return 0x10000 + ((*first - 0xD800) << 10) + (*second - 0xDC00);
}

Result<std::string> Reader::string() {
    if (!consume('"')) {
        return json_error("expected a string");
    }
    std::string out;
    while (pos_ < text_.size()) {
        const char c = text_[pos_++];
        if (c == '"') {
            return out;
        }
        if (static_cast<unsigned char>(c) < 0x20) {
            return json_error("control character while parsing a string");
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        if (pos_ == text_.size()) {
            break;
        }
        const char e = text_[pos_++];
        static constexpr std::string_view kFrom = "\"\\/bfnrt";
        static constexpr std::string_view kTo = "\"\\/\b\f\n\r\t";
        if (const auto at = kFrom.find(e); at != std::string_view::npos) {
            out += kTo[at];
        } else if (e == 'u') {
            auto code_point = escaped_code_point();
            if (!code_point.ok()) {
                return code_point.take_error();
            }
            append_utf8(out, *code_point);
        } else {
            return json_error("invalid escape");
        }
    }
    return json_error("EOF while parsing a string");
}

// -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
Result<Number> Reader::number() {
    skip_space();
    Number n;
    n.negative = pos_ < text_.size() && text_[pos_] == '-';
    pos_ += n.negative ? 1 : 0;
    const auto digit = [&] {
        return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9';
    };
    if (!digit()) {
        return json_error("invalid number");
    }
    std::uint64_t magnitude = 0;
    bool fits = true;
    const bool leading_zero = text_[pos_] == '0';
    for (; digit(); ++pos_) {
        const auto d = static_cast<std::uint64_t>(text_[pos_] - '0');
        fits = fits && magnitude <= (std::numeric_limits<std::uint64_t>::max() - d) / 10;
        magnitude = magnitude * 10 + d;
        if (leading_zero) {
            ++pos_;
            break;
        }
    }
    if (pos_ < text_.size() && text_[pos_] == '.') {
        ++pos_;
        n.integral = false;
        if (!digit()) {
            return json_error("invalid number");
        }
        while (digit()) {
            ++pos_;
        }
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        ++pos_;
        n.integral = false;
        pos_ += pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-') ? 1 : 0;
        if (!digit()) {
            return json_error("invalid number");
        }
        while (digit()) {
            ++pos_;
        }
    }
    if (n.integral && fits) {
        n.magnitude = magnitude;
    }
    return n;
}

bool Reader::literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) {
        return false;
    }
    pos_ += word.size();
    return true;
}

Status Reader::skip_container(char close, bool object, int depth) {
    ++pos_;
    if (consume(close)) {
        return {};
    }
    for (;;) {
        if (object) {
            if (auto key = string(); !key.ok()) {
                return key.take_error();
            }
            if (auto colon = expect(':'); !colon.ok()) {
                return colon;
            }
        }
        if (auto value = skip_value(depth + 1); !value.ok()) {
            return value;
        }
        auto end = end_or_comma(close);
        if (!end.ok()) {
            return end.take_error();
        }
        if (*end) {
            return {};
        }
    }
}

Status Reader::skip_value(int depth) {
    if (depth > kMaxDepth) {
        return json_error("recursion limit exceeded");
    }
    const char c = peek();
    if (c == '[' || c == '{') {
        return skip_container(c == '[' ? ']' : '}', c == '{', depth);
    }
    if (c == '"') {
        auto text = string();
        return text.ok() ? Status{} : Status{text.take_error()};
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
        auto n = number();
        return n.ok() ? Status{} : Status{n.take_error()};
    }
    if (literal("true") || literal("false") || literal("null")) {
        return {};
    }
    return json_error("expected value");
}

// The reading of one list: elements in object or array form, each field by its own rule.
class DeviceReader {
  public:
    explicit DeviceReader(std::string_view text) : in_(text) {}

    Result<TrustedDeviceList> list() {
        if (auto open = in_.expect('['); !open.ok()) {
            return open.take_error();
        }
        TrustedDeviceList devices;
        if (!in_.consume(']')) {
            for (bool end = false; !end;) {
                auto device = element();
                if (!device.ok()) {
                    return device.take_error();
                }
                devices.push_back(std::move(device.value()));
                auto closed = in_.end_or_comma(']');
                if (!closed.ok()) {
                    return closed.take_error();
                }
                end = *closed;
            }
        }
        if (!in_.at_end()) {
            return json_error("trailing characters");
        }
        return devices;
    }

  private:
    Result<TrustedDevice> element() {
        const char c = in_.peek();
        if (c == '{') {
            return object_form();
        }
        if (c == '[') {
            return array_form();
        }
        return json_error("invalid type, expected struct TrustedDevice");
    }

    Result<TrustedDevice> object_form() {
        (void)in_.consume('{');
        TrustedDevice device;
        std::array<bool, kFields.size()> seen{};
        if (!in_.consume('}')) {
            for (bool end = false; !end;) {
                if (auto member = object_member(device, seen); !member.ok()) {
                    return member.take_error();
                }
                auto closed = in_.end_or_comma('}');
                if (!closed.ok()) {
                    return closed.take_error();
                }
                end = *closed;
            }
        }
        for (std::size_t i = 0; i < kFields.size(); ++i) {
            if (!seen[i]) {
                return json_error(fmt::format("missing field `{}`", kFields[i]));
            }
        }
        return device;
    }

    Status object_member(TrustedDevice& device, std::array<bool, kFields.size()>& seen) {
        auto key = in_.string();
        if (!key.ok()) {
            return key.take_error();
        }
        if (auto colon = in_.expect(':'); !colon.ok()) {
            return colon;
        }
        for (std::size_t i = 0; i < kFields.size(); ++i) {
            if (*key == kFields[i]) {
                if (seen[i]) {
                    return json_error(fmt::format("duplicate field `{}`", kFields[i]));
                }
                seen[i] = true;
                return field(device, i);
            }
        }
        return in_.skip_value(1);
    }

    Result<TrustedDevice> array_form() {
        (void)in_.consume('[');
        TrustedDevice device;
        for (std::size_t i = 0; i < kFields.size(); ++i) {
            if (i > 0 && !in_.consume(',')) {
                return json_error(fmt::format(
                    "invalid length {}, expected struct TrustedDevice with 5 elements", i));
            }
            if (i == 0 && in_.peek() == ']') {
                return json_error(
                    "invalid length 0, expected struct TrustedDevice with 5 elements");
            }
            if (auto value = field(device, i); !value.ok()) {
                return value.take_error();
            }
        }
        if (!in_.consume(']')) {
            return json_error("trailing characters");
        }
        return device;
    }

    Status field(TrustedDevice& device, std::size_t index) {
        switch (index) {
            case 0:
                return hwid(device.hwid);
            case 1:
                return time(device.time);
            case 2:
                return text(device.id);
            case 3:
                return text(device.name);
            default:
                return text(device.platform);
        }
    }

    Status text(std::string& out) {
        auto value = in_.string();
        if (!value.ok()) {
            return value.take_error();
        }
        out = std::move(value.value());
        return {};
    }

    Status time(std::int64_t& out) {
        auto n = in_.number();
        if (!n.ok()) {
            return n.take_error();
        }
        constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        if (!n->magnitude || *n->magnitude > kMax + (n->negative ? 1 : 0)) {
            return json_error("invalid value, expected i64");
        }
        // Two's complement negation of the magnitude covers the smallest value too.
        out = n->negative ? static_cast<std::int64_t>(0 - *n->magnitude)
                          : static_cast<std::int64_t>(*n->magnitude);
        return {};
    }

    Status hwid(Bytes& out) {
        if (in_.peek() == '"') {
            auto value = in_.string();
            if (!value.ok()) {
                return value.take_error();
            }
            out.assign(value->begin(), value->end());
            return {};
        }
        if (auto open = in_.expect('['); !open.ok()) {
            return open;
        }
        if (in_.consume(']')) {
            return {};
        }
        for (bool end = false; !end;) {
            auto n = in_.number();
            if (!n.ok()) {
                return n.take_error();
            }
            if (n->negative || !n->magnitude || *n->magnitude > 255) {
                return json_error("invalid value, expected u8");
            }
            out.push_back(static_cast<std::uint8_t>(*n->magnitude));
            auto closed = in_.end_or_comma(']');
            if (!closed.ok()) {
                return closed.take_error();
            }
            end = *closed;
        }
        return {};
    }

    Reader in_;
};

}  // namespace

Result<std::string> trusted_devices_to_json(const TrustedDeviceList& devices) {
    std::string out = "[";
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const auto& d = devices[i];
        if (!is_valid_utf8(d.id) || !is_valid_utf8(d.name) || !is_valid_utf8(d.platform)) {
            return json_error("trusted device text is not valid UTF-8");
        }
        out += i == 0 ? "" : ",";
        append_device(out, d);
    }
    return out + "]";
}

Result<TrustedDeviceList> trusted_devices_from_json(std::string_view text) {
    if (!is_valid_utf8(text)) {
        return json_error("text is not valid UTF-8");
    }
    return DeviceReader(text).list();
}

}  // namespace wmx_common::config
