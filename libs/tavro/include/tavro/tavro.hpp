// Keyboard event synthesis: macOS virtual key codes for symbolic keys and, through the current
// keyboard layout, for characters; and the posting of key events marked as the product's own.
//
// `TavroState` works on the frameworks it is given; `process_tavro()` is the process-wide one on
// `platform::frameworks()`, behind its mutex, created on first use and never destroyed. A
// `TavroState` is not itself thread-safe: its user holds the mutex for a lookup, the event's
// creation and its posting together.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/frameworks.hpp"
#include "tavro/input_key.hpp"

namespace tavro {

// A macOS virtual key code.
using KeyCode = std::uint16_t;
inline constexpr KeyCode kNoKeyCode = 0xFFFF;
inline constexpr KeyCode kF11KeyCode = 103;
// The value of the event field source_user_data that marks the product's injected events.
inline constexpr std::int64_t kInjectedEventMark = 100;
inline constexpr std::uint32_t kDefaultDoubleClickIntervalMs = 500;

// The key code of a named key; kNoKeyCode for the keys the platform has none for.
KeyCode named_key_to_keycode(NamedKey key);
// The key's code on a US-ANSI keyboard typed without modifiers; kNoKeyCode for the characters
// such a keyboard does not type that way (upper-case letters among them).
KeyCode ansi_char_to_keycode(char32_t c);

// Character to key code under one keyboard layout.
using LayoutMap = std::unordered_map<char32_t, KeyCode>;

// Looks layout ids up by string view, without a string made for the lookup.
struct LayoutIdHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view id) const { return std::hash<std::string_view>{}(id); }
};
using LayoutCache = std::unordered_map<std::string, LayoutMap, LayoutIdHash, std::equal_to<>>;

class TavroState {
  public:
    explicit TavroState(platform::Frameworks& frameworks);
    ~TavroState();
    TavroState(const TavroState&) = delete;
    TavroState& operator=(const TavroState&) = delete;

    // kNoKeyCode for none; may add a layout to the cache.
    KeyCode key_to_keycode(const InputKey& key);
    KeyCode char_to_keycode(char32_t c);

    // Null when it could not be made.
    platform::EventSource* event_source() const { return event_source_; }
    const LayoutCache& layout_cache() const { return layout_cache_; }
    platform::EventFlags event_flags() const { return event_flags_; }
    std::uint32_t double_click_interval_ms() const { return double_click_interval_ms_; }
    bool ignore_flags() const { return ignore_flags_; }
    platform::InputEvents& input_events() { return frameworks_.input_events; }

  private:
    struct Layout;

    bool find_layout(Layout& layout);
    LayoutMap build_layout_map(const platform::KeyLayout* data);

    platform::Frameworks& frameworks_;
    platform::EventSource* event_source_ = nullptr;
    LayoutCache layout_cache_;
    platform::EventFlags event_flags_ = 0;
    std::uint32_t double_click_interval_ms_ = kDefaultDoubleClickIntervalMs;
    bool ignore_flags_ = false;
};

struct GuardedTavro {
    std::mutex mutex;
    TavroState state;
};

// The process-wide state on `platform::frameworks()`.
GuardedTavro& process_tavro();

// Sets the event's flags (unless `ignore_flags`, or an F11 key with no flags, which keeps the
// flags its source gave it), marks it as the product's own and posts it at the HID tap. Takes
// the event over and releases it.
void post_key_event(platform::InputEvents& events, platform::EventFlags flags, bool ignore_flags,
                    platform::Event* event, KeyCode key_code);

}  // namespace tavro
