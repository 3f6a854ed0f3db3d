// Generic reading of variant families: the tagged object form ({"t":name,"c":payload} or the
// array [name, payload]), the name-keyed form ("Name" or {"Name":payload}), and whole
// messages.
//
// A family is described by a type `F` with
//     using Value = ...;                          // the family's value type
//     static constexpr Variant variants[] = {..}; // names in position order, payload kinds
//     template <ValueSource S>
//     static platform::Result<Value> read_payload(std::size_t index, S& source);
// `read_payload` reads the payload of variant `index` from the source. For a variant without
// payload, and for an optional payload left out, it is called with a source that holds
// `null`, after the reader has checked that the content was `null` or absent.
//
// In the object form, "t" and "c" may come in either order and other members are skipped.
// When "t" comes first the payload is read straight from the source; when "c" comes first its
// value is held and converted once the tag is known. A second "t" or "c" anywhere in the
// object is refused. With "t" before "c" at every level this is one forward pass that holds
// nothing.
#pragma once

#include <concepts>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

#include "platform/utf8.hpp"
#include "wmx_common/json/source.hpp"

namespace wmx_common::json {

template <class F>
concept TaggedFamily = requires(std::size_t index, TextSource& text, HeldSource& held) {
    typename F::Value;
    std::span<const Variant>(F::variants);
    { F::read_payload(index, text) } -> std::same_as<platform::Result<typename F::Value>>;
    { F::read_payload(index, held) } -> std::same_as<platform::Result<typename F::Value>>;
};

namespace detail {

template <TaggedFamily F>
using FamilyResult = platform::Result<typename F::Value>;

// The value of a variant whose payload is left out: none, or an absent optional.
template <TaggedFamily F>
FamilyResult<F> read_left_out(std::size_t index) {
    if (F::variants[index].payload == Payload::required) {
        return refusal("missing field `c`");
    }
    Value null;
    HeldSource source(null);
    return F::read_payload(index, source);
}

// The content of variant `index`, present in the source. Without payload it must be null.
template <TaggedFamily F, ValueSource S>
FamilyResult<F> read_content(std::size_t index, S& source) {
    if (F::variants[index].payload == Payload::none) {
        if (platform::Status status = source.read_null(); !status) {
            return status.take_error();
        }
        return read_left_out<F>(index);
    }
    return F::read_payload(index, source);
}

// A one-member object {"Name": unit value} naming a variant without payload.
template <ValueSource S>
platform::Result<std::size_t> read_unit_object(S& source, std::span<const Variant> variants) {
    auto cursor = source.begin_object();
    if (!cursor) {
        return cursor.take_error();
    }
    auto name = source.next_member(*cursor);
    if (!name) {
        return name.take_error();
    }
    if (!*name) {
        return refusal("invalid value: map, expected map with a single key");
    }
    auto index = match_variant(variants, **name);
    if (!index) {
        return index;
    }
    if (platform::Status status = source.read_unit_value(); !status) {
        return status.take_error();
    }
    auto end = source.next_member(*cursor);
    if (!end || *end) {
        return end ? refusal("invalid value: map, expected map with a single key")
                   : end.take_error();
    }
    return index;
}

// The name index of family F, built on first use.
template <TaggedFamily F>
const VariantIndex& variant_index() {
    static const VariantIndex index(F::variants);
    return index;
}

// The value of "t": a name, or a one-member object whose name is the variant's.
template <ValueSource S>
platform::Result<std::size_t> read_object_form_tag(S& source, const VariantIndex& variants) {
    auto type = source.peek();
    if (!type) {
        return type.take_error();
    }
    if (*type == JsonType::string) {
        auto name = source.read_name();
        return name ? variants.match(*name) : name.take_error();
    }
    if (*type == JsonType::object) {
        return read_unit_object(source, variants.variants());
    }
    return refusal("invalid type, expected string or map");
}

// The members after the content of an object form whose tag is known: neither "t" nor "c" may
// come again; any other member is skipped.
template <ValueSource S>
platform::Status finish_object_form(S& source, typename S::ObjectCursor& cursor) {
    for (;;) {
        auto name = source.next_member(cursor);
        if (!name) {
            return name.take_error();
        }
        if (!*name) {
            return {};
        }
        if (**name == "t") {
            return refusal("duplicate field `t`");
        }
        if (**name == "c") {
            return refusal("duplicate field `c`");
        }
        if (platform::Status status = source.skip(); !status) {
            return status;
        }
    }
}

// The content of variant `index` and then the rest of its object form. The value is read
// straight into the result, which is returned as it is: every return names it, so that it is
// built in the caller's place and a message is moved as little as can be.
template <TaggedFamily F, ValueSource ContentSource, ValueSource S>
FamilyResult<F> read_content_and_finish(std::size_t index, ContentSource& content, S& source,
                                        typename S::ObjectCursor& cursor) {
    FamilyResult<F> value = read_content<F>(index, content);
    if (value) {
        if (platform::Status rest = finish_object_form(source, cursor); !rest) {
            value = rest.take_error();
        }
    }
    return value;
}

// The opening of an object form: its cursor, and the tag when the source took it at once (the
// writers' form, "t" first).
template <TaggedFamily F, ValueSource S>
platform::Result<typename S::ObjectCursor> begin_object_form(S& source,
                                                             std::optional<std::size_t>& tag) {
    if constexpr (std::is_same_v<S, TextSource>) {
        tag = source.take_leading_tag(variant_index<F>());
        if (tag) {
            return typename S::ObjectCursor{false};
        }
    }
    return source.begin_object();
}

template <TaggedFamily F, ValueSource S>
FamilyResult<F> read_object_form(S& source) {
    std::optional<std::size_t> tag;
    auto cursor = begin_object_form<F>(source, tag);
    if (!cursor) {
        return cursor.take_error();
    }
    if constexpr (std::is_same_v<S, TextSource>) {
        // The writers' form goes on with the content at once.
        if (tag && source.take_content_member()) {
            return read_content_and_finish<F>(*tag, source, source, *cursor);
        }
    }
    bool content_seen = false;
    std::optional<Value> held;  // content met before the tag
    for (;;) {
        auto name = source.next_member(*cursor);
        if (!name) {
            return name.take_error();
        }
        if (!*name) {
            break;
        }
        if (**name == "t") {
            if (tag) {
                return refusal("duplicate field `t`");
            }
            auto index = read_object_form_tag(source, variant_index<F>());
            if (!index) {
                return index.take_error();
            }
            tag = *index;
            if (held) {
                HeldSource content(*held);
                return read_content_and_finish<F>(*tag, content, source, *cursor);
            }
        } else if (**name == "c") {
            if (content_seen) {
                return refusal("duplicate field `c`");
            }
            content_seen = true;
            if (tag) {
                return read_content_and_finish<F>(*tag, source, source, *cursor);
            }
            auto value = source.hold();
            if (!value) {
                return value.take_error();
            }
            held.emplace(std::move(*value));
        } else if (platform::Status status = source.skip(); !status) {
            return status.take_error();
        }
    }
    if (!tag) {
        return refusal("missing field `t`");
    }
    return read_left_out<F>(*tag);  // content met with its tag returned above
}

template <ValueSource S>
platform::Status expect_element(S& source, typename S::ArrayCursor& cursor, bool wanted) {
    auto more = source.next_element(cursor);
    if (!more) {
        return more.take_error();
    }
    if (*more != wanted) {
        return refusal("invalid length, expected an array of a tag and a content");
    }
    return {};
}

template <TaggedFamily F, ValueSource S>
FamilyResult<F> read_array_form(S& source) {
    auto cursor = source.begin_array();
    if (!cursor) {
        return cursor.take_error();
    }
    if (platform::Status status = expect_element(source, *cursor, true); !status) {
        return status.take_error();
    }
    auto tag = source.read_array_form_tag(F::variants);
    if (!tag) {
        return tag.take_error();
    }
    if (platform::Status status = expect_element(source, *cursor, true); !status) {
        return status.take_error();
    }
    auto value = read_content<F>(*tag, source);
    if (!value) {
        return value;
    }
    if (platform::Status status = expect_element(source, *cursor, false); !status) {
        return status.take_error();
    }
    return value;
}

}  // namespace detail

// A value of family F in the tagged object form: an object with "t" and "c", or the array
// [name, content].
template <TaggedFamily F, ValueSource S>
platform::Result<typename F::Value> read_tagged(S& source) {
    auto type = source.peek();
    if (!type) {
        return type.take_error();
    }
    if (*type == JsonType::object) {
        return detail::read_object_form<F>(source);
    }
    if (*type == JsonType::array) {
        return detail::read_array_form<F>(source);
    }
    return refusal("invalid type, expected adjacently tagged enum");
}

// A value of family F in the name-keyed form: a string naming a variant without payload, or
// an object with exactly one member named after the variant and holding its payload.
template <TaggedFamily F, ValueSource S>
platform::Result<typename F::Value> read_name_keyed(S& source) {
    auto type = source.peek();
    if (!type) {
        return type.take_error();
    }
    if (*type == JsonType::string) {
        auto name = source.read_name();
        auto index = name ? match_variant(F::variants, *name) : name.take_error();
        if (!index) {
            return index.take_error();
        }
        if (F::variants[*index].payload != Payload::none) {
            return refusal("invalid type: unit variant, expected newtype variant");
        }
        return detail::read_left_out<F>(*index);
    }
    if (*type != JsonType::object) {
        return refusal("invalid type, expected string or map");
    }
    auto cursor = source.begin_object();
    if (!cursor) {
        return cursor.take_error();
    }
    auto name = source.next_member(*cursor);
    if (!name || !*name) {
        return name ? refusal("invalid value: map, expected map with a single key")
                    : name.take_error();
    }
    auto index = match_variant(F::variants, **name);
    if (!index) {
        return index.take_error();
    }
    auto value = [&]() -> platform::Result<typename F::Value> {
        if (F::variants[*index].payload != Payload::none) {
            return F::read_payload(*index, source);
        }
        if (platform::Status status = source.read_unit_value(); !status) {
            return status.take_error();
        }
        return detail::read_left_out<F>(*index);
    }();
    if (!value) {
        return value;
    }
    auto end = source.next_member(*cursor);
    if (!end || *end) {
        return end ? refusal("invalid value: map, expected map with a single key")
                   : end.take_error();
    }
    return value;
}

namespace detail {

// The tagged value that `source` holds, then nothing but whitespace; `object` when the text is
// known to start with "{", which spares the look at the first value. Every return names the
// value, so that it is built in the caller's place.
template <TaggedFamily F, bool object>
platform::Result<typename F::Value> read_whole_message(TextSource& source) {
    auto value = object ? read_object_form<F>(source) : read_tagged<F>(source);
    if (value) {
        if (platform::Status status = source.finish(); !status) {
            value = status.take_error();
        }
    }
    return value;
}

}  // namespace detail

// One whole message of family F from the payload of one frame: valid UTF-8, an object or an
// array in the tagged object form, then nothing but whitespace.
template <TaggedFamily F>
platform::Result<typename F::Value> read_message(std::string_view payload) {
    if (!platform::is_valid_utf8(payload)) {
        return refusal("invalid UTF-8");
    }
    TextSource source(payload);
    if (!payload.empty() && payload.front() == '{') {
        return detail::read_whole_message<F, true>(source);
    }
    auto type = source.peek();
    if (!type) {
        return type.take_error();
    }
    if (*type != JsonType::object && *type != JsonType::array) {
        return refusal("invalid type, expected adjacently tagged enum");
    }
    return detail::read_whole_message<F, false>(source);
}

}  // namespace wmx_common::json
