// Reading one whole text through a reader of the JSON layer, on the direct path and from a
// held value, for the tests of the readers.
#pragma once

#include <string_view>
#include <utility>

#include "wmx_common/json/held_source.hpp"
#include "wmx_common/json/text_source.hpp"
#include "wmx_common/json/value.hpp"

namespace json_test {

// Reads one whole text through `read` on a TextSource, requiring only whitespace after it.
template <class Read>
auto read_all(std::string_view text, Read read)
    -> decltype(read(std::declval<wmx_common::json::TextSource&>())) {
    wmx_common::json::TextSource source(text);
    auto value = read(source);
    if (value) {
        if (auto status = source.finish(); !status) {
            return status.take_error();
        }
    }
    return value;
}

// Holds the text as one value, then reads it through `read` on a HeldSource.
template <class Read>
auto read_all_held(std::string_view text, Read read)
    -> decltype(read(std::declval<wmx_common::json::HeldSource&>())) {
    auto value = wmx_common::json::read_held_value(text);
    if (!value) {
        return value.take_error();
    }
    wmx_common::json::HeldSource source(*value);
    return read(source);
}

}  // namespace json_test
