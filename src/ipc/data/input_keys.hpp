// The key and mouse-button identifiers of the keyboard and mouse messages: `InputKey` and
// `InputButton`, both written in the name-keyed form ("Alt", {"Layout":"a"}, {"Raw":36},
// "Left").
//
// `InputKey` has 82 variants in declaration order: the 80 keys that carry nothing
// (`NamedKey`, positions 0-79), `Layout` (80) with one character and `Raw` (81) with an
// unsigned 16-bit platform key code. The order is not alphabetical: F1, F10, F11, F12 come
// before F2 to F9. Which platform key code a name stands for belongs to key synthesis, not to
// this format.
#pragma once

#include <cstdint>
#include <variant>

namespace tarnwick::ipc {

enum class NamedKey : std::uint8_t {
    Alt,
    Backspace,
    CapsLock,
    Command,
    Control,
    Delete,
    DownArrow,
    End,
    Escape,
    F1,
    F10,
    F11,
    F12,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    Home,
    LeftArrow,
    Meta,
    Option,
    PageDown,
    PageUp,
    Return,
    RightArrow,
    Shift,
    Space,
    Super,
    Tab,
    UpArrow,
    Windows,
    Numpad0,
    Numpad1,
    Numpad2,
    Numpad3,
    Numpad4,
    Numpad5,
    Numpad6,
    Numpad7,
    Numpad8,
    Numpad9,
    Cancel,
    Clear,
    Pause,
    Kana,
    Hangul,
    Junja,
    Final,
    Hanja,
    Kanji,
    Convert,
    Select,
    Print,
    Execute,
    Snapshot,
    Insert,
    Help,
    Sleep,
    Separator,
    VolumeUp,
    VolumeDown,
    Mute,
    Scroll,
    NumLock,
    RWin,
    Apps,
    Multiply,
    Add,
    Subtract,
    Decimal,
    Divide,
    Equals,
    NumpadEnter,
    RightShift,
    RightControl,
    RightAlt,
};

// A key named by one character, a Unicode scalar value.
struct LayoutKey {
    char32_t character = 0;
    bool operator==(const LayoutKey&) const = default;
};

// A key given by its platform key code.
struct RawKey {
    std::uint16_t code = 0;
    bool operator==(const RawKey&) const = default;
};

struct InputKey {
    std::variant<NamedKey, LayoutKey, RawKey> value;
    bool operator==(const InputKey&) const = default;
};

enum class InputButton : std::uint8_t {
    Left,
    Middle,
    Right,
    Back,
    Forward,
    ScrollUp,
    ScrollDown,
    ScrollLeft,
    ScrollRight,
};

}  // namespace tarnwick::ipc
