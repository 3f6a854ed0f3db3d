// Reading one stored or requested value as a whole text: valid UTF-8 first, then exactly one JSON
// value with nothing but white space after it.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/result.hpp"
#include "platform/utf8.hpp"
#include "wmx_common/json/source.hpp"
#include "wmx_common/json/text_source.hpp"

namespace tarnwick::local_access_profiles {

// `read(source)` reads the one value of the text.
template <class Read>
auto read_whole_text(std::string_view text, Read&& read)
    -> std::invoke_result_t<Read&, wmx_common::json::TextSource&> {
    if (!platform::is_valid_utf8(text)) {
        return platform::Error{"invalid UTF-8"};
    }
    wmx_common::json::TextSource source(text);
    auto value = read(source);
    if (!value) {
        return value;
    }
    if (auto status = source.finish(); !status) {
        return status.take_error();
    }
    return value;
}

// A whole text that is one JSON array, each element read by `read_element`; anything but an array
// is refused as "invalid type, expected a sequence of {what}".
template <class ReadElement>
auto read_whole_array(std::string_view text, std::string_view what, ReadElement&& read_element) {
    using Element = wmx_common::json::result_value_t<
        std::invoke_result_t<ReadElement&, wmx_common::json::TextSource&>>;
    return read_whole_text(
        text, [&](wmx_common::json::TextSource& source) -> platform::Result<std::vector<Element>> {
            auto type = source.peek();
            if (!type) {
                return type.take_error();
            }
            if (*type != wmx_common::json::JsonType::array) {
                return platform::Error{"invalid type, expected a sequence of " + std::string(what)};
            }
            return wmx_common::json::read_list(source, read_element);
        });
}

}  // namespace tarnwick::local_access_profiles
