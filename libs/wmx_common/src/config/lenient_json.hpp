// Lenient reading of the configuration records' JSON members, over either JSON source.
//
// A record member whose value has the wrong kind or range keeps its default instead of
// refusing the message; `key_pair`, `keys_confirmed` and `options` are taken whole or not at
// all. Each reader returns true when it took the value, false when the member keeps its
// default, and an error only when the message must be refused.
//
// The two sources differ in how far they can pass over a value they cannot use, and that is
// all that differs. A held value is whole, so it is dropped. The text cursor passes over a
// wrongly typed string, number, boolean or null, but not over an array or object it cannot
// use, and not over the rest of a container after an element it cannot use: that container
// must end right there, or the message is refused.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "wmx_common/config/device_config.hpp"
#include "wmx_common/json/source.hpp"

namespace wmx_common::config::lenient {

namespace json = wmx_common::json;

// True: the value was taken; false: the member keeps its default.
using Taken = platform::Result<bool>;

inline platform::Status as_status(Taken taken) {
    if (!taken) {
        return taken.take_error();
    }
    return {};
}

// --- What each source does with a value it cannot use ------------------------------------

inline Taken drop_unusable(json::HeldSource&, json::JsonType) {
    return false;
}

inline Taken drop_unusable(json::TextSource& source, json::JsonType type) {
    if (type == json::JsonType::array || type == json::JsonType::object) {
        return json::refusal("expected `,` or `}`");
    }
    if (platform::Status status = source.skip(); !status) {
        return status.take_error();
    }
    return false;
}

// After an unusable element, the rest of its container.
template <class Cursor>
Taken drop_rest(json::HeldSource&, Cursor&) {
    return false;
}

inline Taken drop_rest(json::TextSource& source, json::TextSource::ArrayCursor& cursor) {
    auto more = source.next_element(cursor);
    if (!more) {
        return more.take_error();
    }
    if (*more) {
        return json::refusal("trailing characters");
    }
    return false;
}

inline Taken drop_rest(json::TextSource& source, json::TextSource::ObjectCursor& cursor) {
    auto name = source.next_member(cursor);
    if (!name) {
        return name.take_error();
    }
    if (*name) {
        return json::refusal("trailing comma");
    }
    return false;
}

// An element beyond the ones the member takes, the source standing at it.
inline Taken drop_extra_element(json::HeldSource&) {
    return false;
}

inline Taken drop_extra_element(json::TextSource&) {
    return json::refusal("trailing characters");
}

// Nothing when the next value is of kind `kind`; otherwise what dropping it gave.
template <json::ValueSource S>
std::optional<Taken> drop_unless(S& source, json::JsonType kind) {
    auto type = source.peek();
    if (!type) {
        return Taken(type.take_error());
    }
    if (*type != kind) {
        return drop_unusable(source, *type);
    }
    return std::nullopt;
}

// --- Readers by kind ------------------------------------------------------------------------

template <json::ValueSource S>
Taken read_text(S& source, std::string& out) {
    if (auto dropped = drop_unless(source, json::JsonType::string)) {
        return std::move(*dropped);
    }
    auto text = source.read_text();
    if (!text) {
        return text.take_error();
    }
    out = std::move(*text);
    return true;
}

template <json::ValueSource S>
Taken read_bool(S& source, bool& out) {
    if (auto dropped = drop_unless(source, json::JsonType::boolean)) {
        return std::move(*dropped);
    }
    auto value = source.read_bool();
    if (!value) {
        return value.take_error();
    }
    out = *value;
    return true;
}

// An integer within the range of T; any other number is passed over whole.
template <class T, json::ValueSource S>
Taken read_integer(S& source, T& out) {
    if (auto dropped = drop_unless(source, json::JsonType::number)) {
        return std::move(*dropped);
    }
    auto number = source.read_number();
    if (!number) {
        return number.take_error();
    }
    auto value = json::number_to_integer<T>(*number);
    if (!value) {
        return false;
    }
    out = *value;
    return true;
}

// An array of integers 0-255.
template <json::ValueSource S>
Taken read_bytes(S& source, Bytes& out) {
    if (auto dropped = drop_unless(source, json::JsonType::array)) {
        return std::move(*dropped);
    }
    if constexpr (std::same_as<S, json::TextSource>) {
        if (auto bytes = source.take_compact_byte_list()) {
            out = std::move(*bytes);
            return true;
        }
    }
    auto cursor = source.begin_array();
    if (!cursor) {
        return cursor.take_error();
    }
    Bytes bytes;
    for (;;) {
        auto more = source.next_element(*cursor);
        if (!more) {
            return more.take_error();
        }
        if (!*more) {
            out = std::move(bytes);
            return true;
        }
        std::uint8_t byte = 0;
        auto taken = read_integer(source, byte);
        if (!taken || !*taken) {
            return taken ? drop_rest(source, *cursor) : taken;
        }
        bytes.push_back(byte);
    }
}

// An array of exactly two byte arrays: the secret key, then the public key.
template <json::ValueSource S>
Taken read_key_pair(S& source, KeyPair& out) {
    if (auto dropped = drop_unless(source, json::JsonType::array)) {
        return std::move(*dropped);
    }
    auto cursor = source.begin_array();
    if (!cursor) {
        return cursor.take_error();
    }
    KeyPair pair;
    for (Bytes* part : {&pair.secret_key, &pair.public_key}) {
        auto more = source.next_element(*cursor);
        if (!more || !*more) {
            return more ? Taken(false) : more.take_error();
        }
        auto taken = read_bytes(source, *part);
        if (!taken || !*taken) {
            return taken ? drop_rest(source, *cursor) : taken;
        }
    }
    auto more = source.next_element(*cursor);
    if (!more) {
        return more.take_error();
    }
    if (*more) {
        return drop_extra_element(source);
    }
    out = std::move(pair);
    return true;
}

// An object whose every value `read_value(source, value)` takes; a repeated key keeps its
// later value.
template <class V, json::ValueSource S, class ReadValue>
Taken read_map(S& source, std::map<std::string, V>& out, ReadValue&& read_value) {
    if (auto dropped = drop_unless(source, json::JsonType::object)) {
        return std::move(*dropped);
    }
    auto cursor = source.begin_object();
    if (!cursor) {
        return cursor.take_error();
    }
    std::map<std::string, V> map;
    for (;;) {
        auto name = source.next_member(*cursor);
        if (!name) {
            return name.take_error();
        }
        if (!*name) {
            out = std::move(map);
            return true;
        }
        std::string key(**name);
        V value{};
        auto taken = read_value(source, value);
        if (!taken || !*taken) {
            return taken ? drop_rest(source, *cursor) : taken;
        }
        map.insert_or_assign(std::move(key), std::move(value));
    }
}

// --- Records --------------------------------------------------------------------------------

// Reads a record: an object with its members in any order (other names skipped, none
// repeated, any absent), or an array holding the first members in declaration order.
// `read_member(position, source)` reads the member at `position` in `names`; `expected`
// names the record in refusals ("struct Config").
template <json::ValueSource S, class ReadMember>
platform::Status read_record(S& source, std::string_view expected,
                             std::span<const std::string_view> names, ReadMember&& read_member);

template <json::ValueSource S, class ReadMember>
platform::Status read_record_array(S& source, std::span<const std::string_view> names,
                                   ReadMember& read_member) {
    auto cursor = source.begin_array();
    if (!cursor) {
        return cursor.take_error();
    }
    for (std::size_t i = 0; i <= names.size(); ++i) {
        auto more = source.next_element(*cursor);
        if (!more || !*more) {
            return more ? platform::Status{} : platform::Status{more.take_error()};
        }
        if (i == names.size()) {
            return json::refusal("invalid length, expected " + std::to_string(names.size()) +
                                 " elements in sequence");
        }
        if (platform::Status status = read_member(i, source); !status) {
            return status;
        }
    }
    return {};
}

template <json::ValueSource S, class ReadMember>
platform::Status read_record_object(S& source, std::span<const std::string_view> names,
                                    ReadMember& read_member) {
    auto cursor = source.begin_object();
    if (!cursor) {
        return cursor.take_error();
    }
    std::uint64_t seen = 0;
    for (;;) {
        auto name = source.next_member(*cursor);
        if (!name || !*name) {
            return name ? platform::Status{} : platform::Status{name.take_error()};
        }
        const auto position = json::match_name(names, **name);
        if (!position) {
            if (platform::Status status = source.skip(); !status) {
                return status;
            }
            continue;
        }
        const std::uint64_t bit = std::uint64_t{1} << *position;
        if ((seen & bit) != 0) {
            return json::refusal("duplicate field `" + std::string(names[*position]) + "`");
        }
        seen |= bit;
        if (platform::Status status = read_member(*position, source); !status) {
            return status;
        }
    }
}

template <json::ValueSource S, class ReadMember>
platform::Status read_record(S& source, std::string_view expected,
                             std::span<const std::string_view> names, ReadMember&& read_member) {
    auto type = source.peek();
    if (!type) {
        return type.take_error();
    }
    if (*type == json::JsonType::array) {
        return read_record_array(source, names, read_member);
    }
    if (*type == json::JsonType::object) {
        return read_record_object(source, names, read_member);
    }
    return json::refusal("invalid type, expected " + std::string(expected));
}

}  // namespace wmx_common::config::lenient
