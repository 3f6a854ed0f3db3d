// The keyboard, mouse and display-control payloads: `DataKeyboard` (text to type, or a key to
// press, release, click or query), `DataKeyboardResponse` (the answer to a key-state query),
// `DataMouse` (moves, buttons, scrolls, refresh) and `DataControl` (a display-bounds request).
// All four are variant families in the tagged object form, one struct per variant in
// declaration order.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "ipc/data/input_keys.hpp"

namespace tarnwick::ipc {

namespace data_keyboard {

struct Sequence {
    std::string text;
    bool operator==(const Sequence&) const = default;
};

struct KeyDown {
    InputKey key;
    bool operator==(const KeyDown&) const = default;
};

struct KeyUp {
    InputKey key;
    bool operator==(const KeyUp&) const = default;
};

struct KeyClick {
    InputKey key;
    bool operator==(const KeyClick&) const = default;
};

struct GetKeyState {
    InputKey key;
    bool operator==(const GetKeyState&) const = default;
};

}  // namespace data_keyboard

struct DataKeyboard {
    std::variant<data_keyboard::Sequence, data_keyboard::KeyDown, data_keyboard::KeyUp,
                 data_keyboard::KeyClick, data_keyboard::GetKeyState>
        value;
    bool operator==(const DataKeyboard&) const = default;
};

namespace data_keyboard_response {

struct GetKeyState {
    bool pressed = false;
    bool operator==(const GetKeyState&) const = default;
};

}  // namespace data_keyboard_response

struct DataKeyboardResponse {
    std::variant<data_keyboard_response::GetKeyState> value;
    bool operator==(const DataKeyboardResponse&) const = default;
};

namespace data_mouse {

// Written as the pair [x, y].
struct MoveTo {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const MoveTo&) const = default;
};

// Written as the pair [x, y].
struct MoveRelative {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const MoveRelative&) const = default;
};

struct Down {
    InputButton button = InputButton::Left;
    bool operator==(const Down&) const = default;
};

struct Up {
    InputButton button = InputButton::Left;
    bool operator==(const Up&) const = default;
};

struct Click {
    InputButton button = InputButton::Left;
    bool operator==(const Click&) const = default;
};

struct ScrollX {
    std::int32_t delta = 0;
    bool operator==(const ScrollX&) const = default;
};

struct ScrollY {
    std::int32_t delta = 0;
    bool operator==(const ScrollY&) const = default;
};

struct Refresh {
    bool operator==(const Refresh&) const = default;
};

}  // namespace data_mouse

struct DataMouse {
    std::variant<data_mouse::MoveTo, data_mouse::MoveRelative, data_mouse::Down, data_mouse::Up,
                 data_mouse::Click, data_mouse::ScrollX, data_mouse::ScrollY, data_mouse::Refresh>
        value;
    bool operator==(const DataMouse&) const = default;
};

namespace data_control {

// A struct variant: written as an object, read from an object only.
struct Resolution {
    std::int32_t minx = 0;
    std::int32_t maxx = 0;
    std::int32_t miny = 0;
    std::int32_t maxy = 0;
    bool operator==(const Resolution&) const = default;
};

}  // namespace data_control

struct DataControl {
    std::variant<data_control::Resolution> value;
    bool operator==(const DataControl&) const = default;
};

}  // namespace tarnwick::ipc
