// Helpers of the nested payload tests: each payload text is read in every way the message
// reader will read it, and written values are compared byte for byte.
//
// A payload text `c` of message variant `name` is read five ways: by `read_payload` over a
// `TextSource` (nothing may follow) and over a held value, and inside whole documents of the
// test family of nested_data_family.hpp as {"t":name,"c":c}, [name,c] and {"c":c,"t":name}.
// The first, third and fourth are the direct path, the second and fifth held content.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/data/nested_payloads.hpp"
#include "support/nested_data_family.hpp"
#include "wmx_common/json/value.hpp"

namespace nested_test {

template <class T>
platform::Result<T> read_direct(std::string_view c) {
    json::TextSource source(c);
    auto value = ipc::read_payload(source, ipc::PayloadTag<T>{});
    if (!value) {
        return value;
    }
    if (platform::Status status = source.finish(); !status) {
        return status.take_error();
    }
    return value;
}

template <class T>
platform::Result<T> read_held(std::string_view c) {
    auto held = json::read_held_value(c);
    if (!held) {
        return held.take_error();
    }
    json::HeldSource source(*held);
    return ipc::read_payload(source, ipc::PayloadTag<T>{});
}

template <class T>
std::string written(const T& value) {
    std::string out;
    ipc::write_payload(out, value);
    return out;
}

inline std::string tag_first(std::string_view name, std::string_view c) {
    return "{\"t\":\"" + std::string(name) + "\",\"c\":" + std::string(c) + "}";
}

inline std::string content_first(std::string_view name, std::string_view c) {
    return "{\"c\":" + std::string(c) + ",\"t\":\"" + std::string(name) + "\"}";
}

inline std::string array_form(std::string_view name, std::string_view c) {
    return "[\"" + std::string(name) + "\"," + std::string(c) + "]";
}

template <class T>
void expect_outcome(const char* how, platform::Result<T> result, bool accepted,
                    const std::optional<T>& expected) {
    SCOPED_TRACE(how);
    ASSERT_EQ(result.ok(), accepted) << (result.ok() ? "accepted" : result.error().text);
    if (accepted && expected) {
        EXPECT_EQ(*result, *expected);
    }
}

template <class T>
void expect_document(const char* how, const std::string& text, bool accepted,
                     const std::optional<T>& expected) {
    SCOPED_TRACE(text);
    auto document = read_document(text);
    std::optional<NestedPayload> wanted;
    if (expected) {
        wanted = NestedPayload(*expected);
    }
    expect_outcome<NestedPayload>(how, std::move(document), accepted, wanted);
}

// Reads `c` five ways; the direct path must accept it exactly when `direct_ok` says so, held
// content when `held_ok` does, and what they accept must equal `expected` when given.
template <class T>
void expect_paths(std::string_view name, std::string_view c, bool direct_ok, bool held_ok,
                  const std::optional<T>& expected = std::nullopt) {
    SCOPED_TRACE(std::string(c));
    expect_outcome("direct read_payload", read_direct<T>(c), direct_ok, expected);
    expect_outcome("held read_payload", read_held<T>(c), held_ok, expected);
    expect_document("tag first", tag_first(name, c), direct_ok, expected);
    expect_document("array form", array_form(name, c), direct_ok, expected);
    expect_document("content first", content_first(name, c), held_ok, expected);
}

template <class T>
void expect_accepted(std::string_view name, std::string_view c, const T& expected) {
    expect_paths<T>(name, c, true, true, expected);
}

template <class T>
void expect_refused(std::string_view name, std::string_view c) {
    expect_paths<T>(name, c, false, false);
}

// One row of a table of payload texts: whether the direct path and held content accept it,
// and the value they give where the row checks it.
template <class T>
struct PathCase {
    std::string c;
    bool direct = false;
    bool held = false;
    std::optional<T> value = std::nullopt;
};

// `expect_paths` for each row; a row without a value checks `value` where given.
template <class T>
void expect_cases(std::string_view name, std::span<const PathCase<T>> cases,
                  const std::optional<T>& value = std::nullopt) {
    for (const PathCase<T>& row : cases) {
        expect_paths<T>(name, row.c, row.direct, row.held, row.value ? row.value : value);
    }
}

// `expect_refused` for the payload type of the message variant called `name`.
inline void expect_refused_as(std::string_view name, std::string_view c) {
    bool found = false;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        const auto refused_if_named = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
            if (NestedDataFamily::variants[message_positions[J]].name == name) {
                found = true;
                expect_refused<std::variant_alternative_t<J, NestedPayload>>(name, c);
            }
        };
        (refused_if_named(std::integral_constant<std::size_t, I>{}), ...);
    }
    (std::make_index_sequence<std::variant_size_v<NestedPayload>>{});
    EXPECT_TRUE(found) << "no nested payload is called " << name;
}

// For a payload written as a tagged object {"t":"Name","c":content}, the same object with its
// content first; nothing for a payload of another shape or a variant written without "c".
inline std::optional<std::string> nested_content_first(std::string_view c) {
    const std::size_t tag_end = c.find("\",\"c\":");
    if (c.substr(0, 6) != "{\"t\":\"" || tag_end == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view tag = c.substr(6, tag_end - 6);
    const std::string_view content = c.substr(tag_end + 6, c.size() - tag_end - 7);
    return content_first(tag, content);
}

// `value` is written as exactly `c`, inside a document as {"t":name,"c":c}, and `c` reads
// back as `value` every way, also with the content of a tagged payload before its tag.
template <class T>
void expect_round_trip(std::string_view name, const T& value, std::string_view c) {
    SCOPED_TRACE(std::string(c));
    EXPECT_EQ(written(value), c);
    EXPECT_EQ(write_document(NestedPayload(value)), tag_first(name, c));
    expect_accepted(name, c, value);
    if (const auto swapped = nested_content_first(c)) {
        expect_accepted(name, *swapped, value);
    }
}

}  // namespace nested_test

namespace nested_test {

// The JSON text of a held value built from a written payload, so that tests can change the
// payload and read it again. Floats are written as 32-bit floats.
std::string held_text(const json::Value& value);

// The value of member `name` of a held object.
json::Value& held_member(json::Value& object, std::string_view name);

// For a payload text `c` whose struct sits where `locate` finds it in the held value, the
// texts with each of that struct's members left out in turn.
template <class Locate>
std::vector<std::string> texts_without_each_member(std::string_view c, Locate&& locate) {
    std::vector<std::string> texts;
    auto original = json::read_held_value(c);
    EXPECT_TRUE(original.ok()) << c;
    if (!original) {
        return texts;
    }
    const std::size_t count = std::get<json::Value::Object>(locate(*original).data()).size();
    for (std::size_t i = 0; i < count; ++i) {
        json::Value copy = *original;
        auto& members = std::get<json::Value::Object>(locate(copy).data());
        members.erase(members.begin() + static_cast<std::ptrdiff_t>(i));
        texts.push_back(held_text(copy));
    }
    return texts;
}

}  // namespace nested_test
