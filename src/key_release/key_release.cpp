// The held-key map, the release of stuck keys and the once-only release at exit.
#include "key_release/key_release.hpp"

#include <array>

#include "platform/log.hpp"

namespace tarnwick::key_release {

namespace {

constexpr auto kLogTarget = "libtarnwick::server::input_service";

using tavro::NamedKey;

// Control-key codes 1-75, by code minus one. 45 is Alt again.
constexpr std::array<NamedKey, 75> kControlKeys = {
    NamedKey::Alt,        NamedKey::Backspace,    NamedKey::CapsLock, NamedKey::Control,
    NamedKey::Delete,     NamedKey::DownArrow,    NamedKey::End,      NamedKey::Escape,
    NamedKey::F1,         NamedKey::F10,          NamedKey::F11,      NamedKey::F12,
    NamedKey::F2,         NamedKey::F3,           NamedKey::F4,       NamedKey::F5,
    NamedKey::F6,         NamedKey::F7,           NamedKey::F8,       NamedKey::F9,
    NamedKey::Home,       NamedKey::LeftArrow,    NamedKey::Meta,     NamedKey::Option,
    NamedKey::PageDown,   NamedKey::PageUp,       NamedKey::Return,   NamedKey::RightArrow,
    NamedKey::Shift,      NamedKey::Space,        NamedKey::Tab,      NamedKey::UpArrow,
    NamedKey::Numpad0,    NamedKey::Numpad1,      NamedKey::Numpad2,  NamedKey::Numpad3,
    NamedKey::Numpad4,    NamedKey::Numpad5,      NamedKey::Numpad6,  NamedKey::Numpad7,
    NamedKey::Numpad8,    NamedKey::Numpad9,      NamedKey::Cancel,   NamedKey::Clear,
    NamedKey::Alt,        NamedKey::Pause,        NamedKey::Kana,     NamedKey::Hangul,
    NamedKey::Junja,      NamedKey::Final,        NamedKey::Hanja,    NamedKey::Kanji,
    NamedKey::Convert,    NamedKey::Select,       NamedKey::Print,    NamedKey::Execute,
    NamedKey::Snapshot,   NamedKey::Insert,       NamedKey::Help,     NamedKey::Sleep,
    NamedKey::Separator,  NamedKey::Scroll,       NamedKey::NumLock,  NamedKey::RWin,
    NamedKey::Apps,       NamedKey::Multiply,     NamedKey::Add,      NamedKey::Subtract,
    NamedKey::Decimal,    NamedKey::Divide,       NamedKey::Equals,   NamedKey::NumpadEnter,
    NamedKey::RightShift, NamedKey::RightControl, NamedKey::RightAlt,
};

// The character a layout code stands for; U+0000 for a value that is no Unicode scalar value.
char32_t layout_character(std::uint64_t code) {
    const auto value =
        static_cast<std::uint32_t>(code) - static_cast<std::uint32_t>(kLayoutCodeBase);
    if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return 0;
    }
    return value;
}

bool held_long_enough(std::chrono::nanoseconds pressed, std::chrono::nanoseconds now) {
    if (pressed > now) {
        return false;  // a press time from the future is kept
    }
    const auto held = std::chrono::duration_cast<std::chrono::milliseconds>(now - pressed);
    return static_cast<std::uint64_t>(held.count()) >= kKeyDownTimeoutMs;
}

}  // namespace

std::size_t PressedKeyHash::operator()(const PressedKey& key) const {
    const std::size_t tag = key.value.index();
    std::uint64_t payload = 0;
    if (const auto* raw = std::get_if<tavro::PlatformKeyCode>(&key.value)) {
        payload = (std::uint64_t{raw->kind} << 16) | raw->code;
    } else {
        payload = std::get<std::uint64_t>(key.value);
    }
    return std::hash<std::uint64_t>{}(payload) ^ (tag * 0x9E3779B97F4A7C15ULL);
}

std::optional<tavro::InputKey> control_key(std::uint32_t code) {
    if (code < 1 || code > kControlKeys.size()) {
        return std::nullopt;
    }
    return tavro::InputKey{kControlKeys[code - 1]};
}

KeyRelease::KeyRelease(platform::Frameworks& frameworks, TavroAccess tavro,
                       tavro::SynthPoster& synth)
    : frameworks_(frameworks), tavro_(std::move(tavro)), synth_(synth) {}

void KeyRelease::set_key_down(const PressedKey& key, bool down) {
    const auto now = down ? frameworks_.clock.now() : std::chrono::nanoseconds{};
    std::lock_guard lock(keys_mutex_);
    if (down) {
        keys_down_[key] = now;
    } else {
        keys_down_.erase(key);
    }
}

void KeyRelease::release_stuck_keys(bool at_exit) {
    KeysDown copy;
    {
        std::lock_guard lock(keys_mutex_);
        if (keys_down_.empty()) {
            return;
        }
        copy = keys_down_;
    }
    for (const auto& [key, pressed] : copy) {
        if (!at_exit && !held_long_enough(pressed, frameworks_.clock.now())) {
            continue;
        }
        // The key leaves the map before its key-up is queued.
        set_key_down(key, false);
        frameworks_.main_queue.async([this, key = key] { release_key_on_main_queue(key); });
    }
}

void KeyRelease::fix_key_down_timeout_at_exit() {
    if (released_at_exit_.exchange(true)) {
        return;
    }
    release_stuck_keys(true);
    // The process ends right after: the key-ups must be posted before the line says so. Nothing
    // else services the main queue in the service, so on the main thread the queued releases
    // run here; elsewhere this waits behind them.
    auto& queue = frameworks_.main_queue;
    if (queue.is_main_thread()) {
        queue.run_ready();
    } else {
        queue.sync([] {});
    }
    LOG_INFO(kLogTarget, "fix_key_down_timeout_at_exit");
}

void KeyRelease::release_code(std::uint64_t code) {
    tavro::InputKey key;
    if (code < kLayoutCodeBase) {
        const auto control = control_key(static_cast<std::uint32_t>(code));
        if (!control) {
            return;
        }
        key = *control;
    } else {
        key = tavro::InputKey{tavro::LayoutKey{layout_character(code)}};
    }
    {
        auto& guarded = tavro_();
        std::lock_guard lock(guarded.mutex);
        auto& state = guarded.state;
        const auto key_code = state.key_to_keycode(key);
        if (auto* source = state.event_source()) {
            auto& events = state.input_events();
            events.retain(source);
            // Posted whatever the code, 0xFFFF included: a key-down of the key had the same.
            auto* event = events.create_keyboard_event(source, key_code, false);
            events.release(source);
            if (event != nullptr) {
                tavro::post_key_event(events, state.event_flags(), state.ignore_flags(), event,
                                      key_code);
            }
        }
    }
    LOG_DEBUG(kLogTarget, "Fixed {} timeout", tavro::debug_form(key));
}

void KeyRelease::release_key_on_main_queue(const PressedKey& key) {
    if (const auto* code = std::get_if<std::uint64_t>(&key.value)) {
        release_code(*code);
        return;
    }
    const auto raw = std::get<tavro::PlatformKeyCode>(key.value);
    synth_.post_synth_event(
        tavro::SynthEvent::key_event(false, tavro::SynthKey::with_platform(raw)));
}

KeyRelease::KeysDown KeyRelease::keys_down() const {
    std::lock_guard lock(keys_mutex_);
    return keys_down_;
}

KeyRelease& KeyRelease::global() {
    static auto* service =
        new KeyRelease(platform::frameworks(), tavro::process_tavro, tavro::process_synth_poster());
    return *service;
}

}  // namespace tarnwick::key_release
