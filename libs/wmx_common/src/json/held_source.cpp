// The held-content source: each operation reads the value the source stands at.
#include "wmx_common/json/held_source.hpp"

namespace wmx_common::json {

namespace {

// Serves typed reads from a value tree already in memory, with current_ as the only position.
// begin_array and begin_object hand out a cursor over the container, and next_element and
// next_member then point current_ at a child for the next read. Nothing here moves current_ back
// to the parent, so the cursor keeps its own pointer to the container. A read of the wrong kind is
// refused and leaves current_ where it was.
platform::Error kind_refusal(std::string_view expected) {
    return refusal("invalid type: expected " + std::string(expected));
}

}  // namespace

platform::Result<JsonType> HeldSource::peek() {
    switch (current_->kind()) {
        case Value::Kind::null:
            return JsonType::null;
        case Value::Kind::boolean:
            return JsonType::boolean;
        case Value::Kind::unsigned_int:
        case Value::Kind::negative_int:
        case Value::Kind::floating:
            return JsonType::number;
        case Value::Kind::text:
            return JsonType::string;
        case Value::Kind::array:
            return JsonType::array;
        // Leaves the switch for the return below it, so that the function ends in a return on each
        // path.
        case Value::Kind::object:
            break;
    }
    return JsonType::object;
}

platform::Status HeldSource::read_null() {
    if (!current_->is_null()) {
        return kind_refusal("null");
    }
    return {};
}

// Moves nothing: on false the same value is still there for the next read, and on true there is no
// token to step over.
platform::Result<bool> HeldSource::take_null() {
    return current_->is_null();
}

platform::Result<bool> HeldSource::read_bool() {
    return to_bool(*current_);
}

platform::Result<std::string> HeldSource::read_text() {
    return take_text(*current_);
}

// The view points into the string held in the tree, so it lasts only as long as that string stays
// unchanged.
platform::Result<std::string_view> HeldSource::read_name() {
    if (const auto* text = std::get_if<std::string>(&current_->data())) {
        return std::string_view(*text);
    }
    return kind_refusal("a string");
}

platform::Result<Number> HeldSource::read_number() {
    return to_number(*current_);
}

platform::Result<std::vector<std::uint8_t>> HeldSource::read_shared_bytes() {
    return take_shared_bytes(*current_);
}

platform::Result<HeldSource::ArrayCursor> HeldSource::begin_array() {
    auto* items = std::get_if<Value::Array>(&current_->data());
    if (items == nullptr) {
        return kind_refusal("an array");
    }
    return ArrayCursor{items, 0};
}

// cursor.next is the index of the element to come. With two elements the calls select 0 and 1, and
// the third finds next equal to the size and returns false, leaving current_ as it was.
platform::Result<bool> HeldSource::next_element(ArrayCursor& cursor) {
    if (cursor.next == cursor.items->size()) {
        return false;
    }
    current_ = &(*cursor.items)[cursor.next++];
    return true;
}

platform::Result<HeldSource::ObjectCursor> HeldSource::begin_object() {
    auto* members = std::get_if<Value::Object>(&current_->data());
    if (members == nullptr) {
        return kind_refusal("an object");
    }
    return ObjectCursor{members, 0};
}

// An empty optional marks the end, which keeps a member whose name is "" distinct from it.
// current_ already stands at the member's value when the name is returned.
platform::Result<std::optional<std::string_view>> HeldSource::next_member(ObjectCursor& cursor) {
    if (cursor.next == cursor.members->size()) {
        return std::optional<std::string_view>();
    }
    Value::Member& member = (*cursor.members)[cursor.next++];
    current_ = &member.value;
    return std::optional<std::string_view>(member.name);
}

// Moves the value out of the tree. current_ still points at the emptied node, so its content must
// not be read again through this source.
platform::Result<Value> HeldSource::hold() {
    return std::move(*current_);
}

platform::Result<std::size_t> HeldSource::read_array_form_tag(std::span<const Variant> variants) {
    // Only the unsigned form counts as an index: with three variants 0 to 2 pass and 3 is refused,
    // while -1 or 1.0 is held as another kind and reaches the last refusal.
    if (const auto* position = std::get_if<std::uint64_t>(&current_->data())) {
        if (*position >= variants.size()) {
            return refusal("invalid value: variant index out of range");
        }
        return static_cast<std::size_t>(*position);
    }
    if (const auto* name = std::get_if<std::string>(&current_->data())) {
        return match_variant(variants, *name);
    }
    return kind_refusal("variant identifier");
}

platform::Status HeldSource::read_unit_value() {
    if (current_->is_null()) {
        return {};
    }
    // An object with no members also stands for unit; one with members is refused.
    const auto* members = std::get_if<Value::Object>(&current_->data());
    if (members != nullptr && members->empty()) {
        return {};
    }
    return kind_refusal("unit");
}

}  // namespace wmx_common::json
