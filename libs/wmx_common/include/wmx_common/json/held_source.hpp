// Held content as a source: the same operations as the direct path, over a held value.
//
// The source stands at one value at a time: the root first, then, while an array or object is
// walked, each element or member value in turn. Reading a value consumes it (texts are moved
// out). Depth was counted when the value was built from the text, so nothing is counted here.
//
// Where held content differs from the direct path:
// - a variant tag in the array form may also be an unsigned integer, the variant's position;
// - a variant without payload named by a one-member object takes `null` or `{}` as its value;
// - a text read as a shared byte buffer is a text like any other (the string rules held when
//   it was built, so it has no raw control character and no unpaired surrogate).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wmx_common/json/basics.hpp"
#include "wmx_common/json/number.hpp"
#include "wmx_common/json/value.hpp"

namespace wmx_common::json {

class HeldSource {
  public:
    explicit HeldSource(Value& root) : current_(&root) {}

    struct ArrayCursor {
        Value::Array* items = nullptr;
        std::size_t next = 0;
    };
    struct ObjectCursor {
        Value::Object* members = nullptr;
        std::size_t next = 0;
    };

    platform::Result<JsonType> peek();
    platform::Status read_null();
    platform::Result<bool> take_null();
    platform::Result<bool> read_bool();
    platform::Result<std::string> read_text();
    platform::Result<std::string_view> read_name();
    platform::Result<Number> read_number();
    platform::Result<std::vector<std::uint8_t>> read_shared_bytes();

    platform::Result<ArrayCursor> begin_array();
    platform::Result<bool> next_element(ArrayCursor& cursor);
    platform::Result<ObjectCursor> begin_object();
    platform::Result<std::optional<std::string_view>> next_member(ObjectCursor& cursor);

    // A held value is whole already: nothing to check or pass over.
    platform::Status skip() { return {}; }
    platform::Result<Value> hold();

    // A text naming a variant, or an unsigned integer below the number of variants.
    platform::Result<std::size_t> read_array_form_tag(std::span<const Variant> variants);
    // `null` or an empty object.
    platform::Status read_unit_value();

    platform::Status finish() { return {}; }

  private:
    Value* current_;
};

}  // namespace wmx_common::json
