// The key and mouse-button identifiers of the keyboard and mouse messages: `InputKey` and
// `InputButton`, both written in the name-keyed form ("Alt", {"Layout":"a"}, {"Raw":36},
// "Left").
//
// `InputKey` and its names are key synthesis's (`tavro/input_key.hpp`): 82 variants in
// declaration order, the 80 keys that carry nothing (`NamedKey`, positions 0-79), `Layout` (80)
// with one character and `Raw` (81) with an unsigned 16-bit platform key code.
#pragma once

#include <cstdint>
#include <variant>

#include "tavro/input_key.hpp"

namespace tarnwick::ipc {

// The keys belong to key synthesis, which maps them to key codes; the messages carry them.
using tavro::InputKey;
using tavro::LayoutKey;
using tavro::NamedKey;
using tavro::RawKey;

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
