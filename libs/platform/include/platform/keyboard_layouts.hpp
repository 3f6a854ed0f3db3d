// The keyboard-layout calls of the OS seam: the text input sources the user has selected, the
// layout data each may carry, and the translation of a key code through a layout into the
// characters it types.
//
// `InputSource` and `KeyLayout` are opaque: each implementation defines them. A source that a
// `copy_*` call returns belongs to the caller, who releases it exactly once; its layout data
// lives as long as the source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

struct InputSource;
struct KeyLayout;

// The key action of `translate` that asks what the key's cap shows.
inline constexpr std::uint16_t kKeyActionDisplay = 3;

class KeyboardLayouts {
  public:
    virtual ~KeyboardLayouts() = default;

    // The current keyboard input source, the current keyboard layout and the current
    // ASCII-capable keyboard layout; null when there is none.
    virtual InputSource* copy_current_keyboard() = 0;
    virtual InputSource* copy_current_keyboard_layout() = 0;
    virtual InputSource* copy_current_ascii_capable_keyboard_layout() = 0;
    // The source's key layout; null when it has none.
    virtual const KeyLayout* layout_data(InputSource* source) = 0;
    // The source's id as UTF-16 text, as the system gives it (not checked), valid as long as
    // the source; none when it has none.
    virtual std::optional<std::u16string_view> id(InputSource* source) = 0;
    virtual void release(InputSource* source) = 0;

    // The type of the keyboard in use.
    virtual std::uint32_t keyboard_type() = 0;
    // Translates a key code, under the modifier state and the dead-key state, into at most
    // `room` UTF-16 units written to `units`; `length` receives the length of the result.
    // Returns 0 or the platform's error code.
    virtual std::int32_t translate(const KeyLayout* layout, std::uint16_t key_code,
                                   std::uint16_t action, std::uint32_t modifiers,
                                   std::uint32_t keyboard_type, std::uint32_t options,
                                   std::uint32_t* dead_key_state, std::size_t room,
                                   std::size_t* length, char16_t* units) = 0;
};

}  // namespace platform
