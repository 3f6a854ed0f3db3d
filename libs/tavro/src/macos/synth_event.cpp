// The second synthesizer: `SynthEvent` to platform event, the key-up flag masks, and posting
// at the poster's tap location.
#include <limits>

#include "tavro/synth_event.hpp"

namespace tavro {

namespace {

// Turns a `SynthEvent` into a keyboard, mouse or wheel platform event according to its kind, with
// null standing for an event that does not convert. The helpers only borrow the event source,
// while synth_event_to_cgevent uses up one reference to it. The poster therefore retains its
// source before each conversion and gives up its own reference in the destructor. Conversion and
// posting happen together under the poster's mutex, and the made event is released after it is
// posted.
constexpr std::uint32_t kMouseMovedType = 5;

// The symbolic keys known to have a code; the others have none.
constexpr KeyCode kSymbolicKeyCodes[] = {58, 61, 51, 57, 59, 62};

bool fits_i32(std::int64_t value) {
    return value >= std::numeric_limits<std::int32_t>::min() &&
           value <= std::numeric_limits<std::int32_t>::max();
}

// The platform variant is resolved here because synth_key_to_keycode covers only variants 0-145. A
// `PlatformKeyCode` of kind 4 and code 36 gives 36; the same code under another kind gives none.
std::optional<KeyCode> key_event_code(const SynthKey& key) {
    if (key.variant == SynthKey::kPlatformVariant) {
        if (key.platform.kind != kMacVirtualKeyKind) {
            return std::nullopt;
        }
        return key.platform.code;
    }
    return synth_key_to_keycode(key);
}

platform::Event* key_event(platform::InputEvents& events, const SynthEvent& event,
                           platform::EventSource* source) {
    const auto code = key_event_code(event.key);
    if (!code) {
        return nullptr;
    }
    const bool down = event.kind == SynthEventKind::key_down;
    auto* made = events.create_keyboard_event(source, *code, down);
    // Only key-up events are narrowed; a key-down event keeps the flags it was created with.
    if (made != nullptr && !down) {
        mask_key_up_flags(events, made, *code);
    }
    return made;
}

// Reads where the pointer is from a throwaway event made on a source of its own. Both are released
// before returning, and none means that one of them could not be made.
std::optional<platform::Point> pointer_position(platform::InputEvents& events) {
    auto* source = events.create_event_source(platform::EventSourceState::hid_system);
    if (source == nullptr) {
        return std::nullopt;
    }
    auto* probe = events.create_event(source);
    std::optional<platform::Point> position;
    if (probe != nullptr) {
        position = events.location(probe);
        events.release(probe);
    }
    events.release(source);
    return position;
}

platform::Event* button_event(platform::InputEvents& events, const SynthEvent& event,
                              platform::EventSource* source) {
    const auto position = pointer_position(events);
    // A button event happens where the pointer is now; the event's own x and y are not used.
    // Without a position there is nothing to create.
    if (!position || event.button > 1) {
        return nullptr;
    }
    const bool down = event.kind == SynthEventKind::button_down;
    const bool left = event.button == 0;
    const std::uint32_t type =
        left ? (down ? platform::kEventLeftMouseDown : platform::kEventLeftMouseUp)
             : (down ? platform::kEventRightMouseDown : platform::kEventRightMouseUp);
    return events.create_mouse_event(source, type, *position, 0);
}

platform::Event* convert(platform::InputEvents& events, const SynthEvent& event,
                         platform::EventSource* source) {
    switch (event.kind) {
        case SynthEventKind::key_down:
        case SynthEventKind::key_up:
            return key_event(events, event, source);
        case SynthEventKind::button_down:
        case SynthEventKind::button_up:
            return button_event(events, event, source);
        case SynthEventKind::pointer_move:
            return events.create_mouse_event(source, kMouseMovedType, {event.x, event.y}, 0);
        case SynthEventKind::wheel:
            // Both deltas are checked before the narrowing casts, so a value such as 2147483648
            // rejects the whole event instead of wrapping to a negative scroll.
            if (!fits_i32(event.delta_y) || !fits_i32(event.delta_x)) {
                return nullptr;
            }
            // The first wheel is the vertical one.
            return events.create_scroll_wheel_event(source, platform::ScrollUnit::pixel, 2,
                                                    static_cast<std::int32_t>(event.delta_y),
                                                    static_cast<std::int32_t>(event.delta_x), 0);
    }
    // Reached only by a kind value outside the enumerators.
    return nullptr;
}

// The flag bits a key-up event may keep. With flags 0xA20100, code 123 leaves 0x020100 and code 96
// leaves 0x220100, while a code in none of the groups keeps them all. The groups do not overlap,
// so the order of the tests does not matter.
platform::EventFlags key_up_mask(KeyCode code) {
    constexpr platform::EventFlags kAll = ~platform::EventFlags{0};
    if (code == 114) {
        return 0x3F0100;
    }
    if (code >= 123 && code <= 126) {
        return 0x5F0100;
    }
    const bool function_key =
        code == 64 || code == 71 || code == 79 || code == 80 || (code >= 96 && code <= 101) ||
        code == 103 || (code >= 105 && code <= 107) || code == 109 || code == 111 || code == 113 ||
        (code >= 115 && code <= 122) || (code >= 129 && code <= 131) || code == 144 || code == 145;
    return function_key ? 0x7F0100 : kAll;
}

}  // namespace

SynthEvent SynthEvent::key_event(bool down, SynthKey key) {
    SynthEvent event;
    event.kind = down ? SynthEventKind::key_down : SynthEventKind::key_up;
    event.key = key;
    return event;
}

std::optional<KeyCode> synth_key_to_keycode(const SynthKey& key) {
    if (key.variant == SynthKey::kCodeVariant) {
        // Keeps the low 16 bits: 0x1003A gives 0x3A, which is 58.
        return static_cast<KeyCode>(key.code & 0xFFFF);
    }
    // The variant is the index into the table: 1 gives 61, and 6 is the first without a code.
    if (key.variant < std::size(kSymbolicKeyCodes)) {
        return kSymbolicKeyCodes[key.variant];
    }
    return std::nullopt;
}

void mask_key_up_flags(platform::InputEvents& events, platform::Event* event, KeyCode key_code) {
    const auto mask = key_up_mask(key_code);
    // A mask of all ones would change nothing, so the flags are neither read nor written back.
    if (mask != ~platform::EventFlags{0}) {
        events.set_flags(event, events.flags(event) & mask);
    }
}

platform::Event* synth_event_to_cgevent(platform::InputEvents& events, const SynthEvent& event,
                                        platform::EventSource* source) {
    auto* made = convert(events, event, source);
    // Released only after the conversion, which still needs the source, and also when the result
    // is null.
    if (source != nullptr) {
        events.release(source);
    }
    return made;
}

SynthPoster::SynthPoster(platform::InputEvents& events, std::int32_t tap_location,
                         platform::EventSource* source)
    : events_(events), tap_location_(tap_location), source_(source) {}

SynthPoster::~SynthPoster() {
    if (source_ != nullptr) {
        events_.release(source_);
    }
}

void SynthPoster::post_synth_event(const SynthEvent& event) {
    std::lock_guard lock(post_mutex_);
    // Checked before the retain, so an unset location leaves no reference to balance.
    if (tap_location_ == -1) {
        return;
    }
    if (source_ != nullptr) {
        // The conversion releases one reference. Without this extra one, the first post would use
        // up the poster's own and later posts would work on a source already given up.
        events_.retain(source_);
    }
    auto* made = synth_event_to_cgevent(events_, event, source_);
    if (made == nullptr) {
        return;  // the simulate error (kSimulateErrorText) has no reader: dropped, no line
    }
    events_.post(static_cast<platform::TapLocation>(tap_location_), made);
    events_.release(made);
}

SynthPoster& process_synth_poster() {
    // Built on the first call and never deleted, so the reference stays valid even while the
    // process exits.
    static auto* poster = new SynthPoster(platform::frameworks().input_events);
    return *poster;
}

}  // namespace tavro
