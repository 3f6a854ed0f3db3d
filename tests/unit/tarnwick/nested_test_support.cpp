// The held-value text writer of the nested payload tests.
#include "nested_test_support.hpp"

namespace nested_test {

namespace {

// Recursive: a nested value is written into the string that element() or member() hands out. The
// kind must match the type held in the data, because std::get throws otherwise.
void write_held(std::string& out, const json::Value& value) {
    const auto& data = value.data();
    switch (value.kind()) {
        case json::Value::Kind::null:
            json::write_null(out);
            break;
        case json::Value::Kind::boolean:
            json::write_bool(out, std::get<bool>(data));
            break;
        case json::Value::Kind::unsigned_int:
            json::write_integer(out, std::get<std::uint64_t>(data));
            break;
        case json::Value::Kind::negative_int:
            json::write_integer(out, std::get<std::int64_t>(data));
            break;
        case json::Value::Kind::floating:
            // Every float in these tests was written from a 32-bit float.
            json::write_f32(out, static_cast<float>(std::get<double>(data)));
            break;
        case json::Value::Kind::text:
            json::write_json_string(out, std::get<std::string>(data));
            break;
        case json::Value::Kind::array: {
            json::ArrayWriter array(out);
            for (const json::Value& item : std::get<json::Value::Array>(data)) {
                write_held(array.element(), item);
            }
            array.end();
            break;
        }
        case json::Value::Kind::object: {
            json::ObjectWriter object(out);
            // Members go out in the order the object holds them, neither sorted nor merged, so
            // leaving one out keeps the rest of the text in place.
            for (const auto& member : std::get<json::Value::Object>(data)) {
                write_held(object.member(member.name), member.value);
            }
            object.end();
            break;
        }
    }
}

}  // namespace

std::string held_text(const json::Value& value) {
    std::string out;
    write_held(out, value);
    return out;
}

// Returns the first member of that name, as a reference into the object that holds until its
// member list changes. A value that is not an object makes std::get throw.
json::Value& held_member(json::Value& object, std::string_view name) {
    for (auto& member : std::get<json::Value::Object>(object.data())) {
        if (member.name == name) {
            return member.value;
        }
    }
    // A reference must be returned even so. The test is marked as failed and goes on with the
    // object itself, so a write through the result replaces the whole object.
    ADD_FAILURE() << "no member " << name;
    return object;
}

}  // namespace nested_test
