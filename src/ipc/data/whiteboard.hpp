// The whiteboard payload: the pair (text, `CustomEvent`), written as a two-element array.
// `CustomEvent` is a variant family in the tagged object form: `Cursor` with a `Cursor`
// record, `Clear` and `Exit` without payload. The `Cursor` record is written as an object that
// opens with the extra member "t":"Cursor", and read from an object (members in any order,
// others skipped) or an array of its five members in declaration order.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace tarnwick::ipc {

struct Cursor {
    float x = 0;  // written as null when not finite, which no reader accepts
    float y = 0;
    std::uint32_t argb = 0;
    std::int32_t btns = 0;
    std::string text;
    bool operator==(const Cursor&) const = default;
};

namespace custom_event {

struct Clear {
    bool operator==(const Clear&) const = default;
};

struct Exit {
    bool operator==(const Exit&) const = default;
};

}  // namespace custom_event

struct CustomEvent {
    std::variant<Cursor, custom_event::Clear, custom_event::Exit> value;
    bool operator==(const CustomEvent&) const = default;
};

struct WhiteboardPayload {
    std::string board;
    CustomEvent event;
    bool operator==(const WhiteboardPayload&) const = default;
};

}  // namespace tarnwick::ipc
