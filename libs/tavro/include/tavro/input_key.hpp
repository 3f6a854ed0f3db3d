// The symbolic key of keyboard synthesis, `InputKey`: 82 variants in declaration order, the 80
// keys that carry nothing (`NamedKey`, positions 0-79), `Layout` (80) with one character and
// `Raw` (81) with an unsigned 16-bit platform key code. The order is not alphabetical: F1, F10,
// F11, F12 come before F2 to F9. The names are those of the IPC messages that carry keys; the
// key codes they stand for are in `tavro.hpp`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace tavro {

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

inline constexpr std::size_t kNamedKeyCount = 80;
inline constexpr std::size_t kLayoutKeyPosition = 80;
inline constexpr std::size_t kRawKeyPosition = 81;

// The 82 variant names in declaration order.
inline constexpr std::array<std::string_view, 82> kInputKeyNames = {
    "Alt",        "Backspace",    "CapsLock", "Command", "Control",  "Delete",  "DownArrow",
    "End",        "Escape",       "F1",       "F10",     "F11",      "F12",     "F2",
    "F3",         "F4",           "F5",       "F6",      "F7",       "F8",      "F9",
    "Home",       "LeftArrow",    "Meta",     "Option",  "PageDown", "PageUp",  "Return",
    "RightArrow", "Shift",        "Space",    "Super",   "Tab",      "UpArrow", "Windows",
    "Numpad0",    "Numpad1",      "Numpad2",  "Numpad3", "Numpad4",  "Numpad5", "Numpad6",
    "Numpad7",    "Numpad8",      "Numpad9",  "Cancel",  "Clear",    "Pause",   "Kana",
    "Hangul",     "Junja",        "Final",    "Hanja",   "Kanji",    "Convert", "Select",
    "Print",      "Execute",      "Snapshot", "Insert",  "Help",     "Sleep",   "Separator",
    "VolumeUp",   "VolumeDown",   "Mute",     "Scroll",  "NumLock",  "RWin",    "Apps",
    "Multiply",   "Add",          "Subtract", "Decimal", "Divide",   "Equals",  "NumpadEnter",
    "RightShift", "RightControl", "RightAlt", "Layout",  "Raw"};
static_assert(static_cast<std::size_t>(NamedKey::RightAlt) + 1 == kNamedKeyCount);

constexpr std::string_view key_name(NamedKey key) {
    return kInputKeyNames[static_cast<std::size_t>(key)];
}

// The key as log lines show it: `F5`, `Layout('a')` with control and non-printable characters
// escaped (`Layout('\n')`, `Layout('\u{7f}')`), `Raw(300)`.
std::string debug_form(const InputKey& key);

}  // namespace tavro
