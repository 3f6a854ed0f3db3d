// Fuzz target of the JSON message reader. Any byte string is read twice: as a message of the
// test family (the tagged readers over both sources) and as one held value. Whatever is
// accepted is written back and must read again to an equal value, and writing that value once
// more must give the same bytes.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/json_test_family.hpp"
#include "wmx_common/json/value.hpp"
#include "wmx_common/json/writer.hpp"

namespace {

namespace json = wmx_common::json;
using json::Value;

[[noreturn]] void fail(const char* what, std::string_view text) {
    std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(text.size()), text.data());
    std::abort();
}

// A 32-bit float that is not finite is written as null, which no float member accepts, so
// such a message cannot read back; the writer's handling of it is a unit test's business.
bool is_round_trippable(const json_test::Msg& msg) {
    if (const auto* login = std::get_if<json_test::Login>(&msg)) {
        return std::isfinite(login->ratio);
    }
    if (const auto* cursor = std::get_if<json_test::CursorMsg>(&msg)) {
        return std::isfinite(cursor->cursor.x) && std::isfinite(cursor->cursor.y);
    }
    return true;
}

void check_message(std::string_view input) {
    auto msg = json_test::read_msg(input);
    if (!msg || !is_round_trippable(*msg)) {
        return;
    }
    const std::string written = json_test::write_msg(*msg);
    auto again = json_test::read_msg(written);
    if (!again) {
        fail("written message refused", written);
    }
    if (!(*again == *msg)) {
        fail("message changed on its way back", written);
    }
    if (json_test::write_msg(*again) != written) {
        fail("message written differently the second time", written);
    }
}

// Held floats are 64-bit and this layer writes only 32-bit ones, so the held value is written
// back with the shortest 64-bit form, kept a float by a ".0" where it has neither point nor
// exponent. Infinities (from numbers beyond the 64-bit range) have no JSON form.
bool write_value(std::string& out, const Value& value);

bool write_float(std::string& out, double f) {
    if (!std::isfinite(f)) {
        return false;
    }
    char digits[32];
    const char* end = std::to_chars(digits, digits + sizeof digits, f).ptr;
    const std::string_view text(digits, static_cast<std::size_t>(end - digits));
    out.append(text);
    if (text.find_first_of(".e") == std::string_view::npos) {
        out.append(".0");
    }
    return true;
}

bool write_members(std::string& out, const Value::Object& members) {
    json::ObjectWriter object(out);
    for (const auto& member : members) {
        if (!write_value(object.member(member.name), member.value)) {
            return false;
        }
    }
    object.end();
    return true;
}

bool write_value(std::string& out, const Value& value) {
    const auto& data = value.data();
    switch (value.kind()) {
        case Value::Kind::null:
            json::write_null(out);
            return true;
        case Value::Kind::boolean:
            json::write_bool(out, std::get<bool>(data));
            return true;
        case Value::Kind::unsigned_int:
            json::write_integer(out, std::get<std::uint64_t>(data));
            return true;
        case Value::Kind::negative_int:
            json::write_integer(out, std::get<std::int64_t>(data));
            return true;
        case Value::Kind::floating:
            return write_float(out, std::get<double>(data));
        case Value::Kind::text:
            json::write_json_string(out, std::get<std::string>(data));
            return true;
        case Value::Kind::array: {
            json::ArrayWriter array(out);
            for (const Value& item : std::get<Value::Array>(data)) {
                if (!write_value(array.element(), item)) {
                    return false;
                }
            }
            array.end();
            return true;
        }
        case Value::Kind::object:
            break;
    }
    return write_members(out, std::get<Value::Object>(data));
}

void check_held_value(std::string_view input) {
    auto value = json::read_held_value(input);
    std::string written;
    if (!value || !write_value(written, *value)) {
        return;
    }
    auto again = json::read_held_value(written);
    if (!again) {
        fail("written value refused", written);
    }
    if (!(*again == *value)) {
        fail("value changed on its way back", written);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check_message(input);
    check_held_value(input);
    return 0;
}
