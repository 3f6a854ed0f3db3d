// The direct path: a source that reads values straight from the message text, in one forward
// pass, with a read position.
//
// The text must already be valid UTF-8 (`is_valid_utf8`). Whitespace is space, tab, line feed
// and carriage return only. Arrays and objects count towards the depth limit as they are
// opened, also while a value is skipped or held. Member names without escapes come back as
// views into the text; only names with escapes are decoded, into a scratch buffer that the
// next read reuses.
//
// Where the direct path differs from held content:
// - a variant tag in the array form must be a string;
// - a variant without payload named by a one-member object needs `null` as its value;
// - a string read as a shared byte buffer takes raw control characters as bytes and an
//   escaped surrogate that forms no pair as its three-byte encoded form.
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

class TextSource {
  public:
    explicit TextSource(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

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
    // A byte list, or a string whose bytes become the buffer (control characters and lone
    // escaped surrogates allowed, see above).
    platform::Result<std::vector<std::uint8_t>> read_shared_bytes();

    platform::Result<ArrayCursor> begin_array();
    // True when another element follows, the source then stands at it; false at the end.
    platform::Result<bool> next_element(ArrayCursor& cursor);
    platform::Result<ObjectCursor> begin_object();
    // The next member's name, the source then stands at its value; nullopt at the end.
    platform::Result<std::optional<std::string_view>> next_member(ObjectCursor& cursor);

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
    platform::Status open_level();
    platform::Status expect(char c);

    const char* p_;
    const char* end_;
    int depth_ = 0;
    std::string scratch_;
};

}  // namespace wmx_common::json
