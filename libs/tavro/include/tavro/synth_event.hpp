// The second, smaller event synthesizer: a `SynthEvent` (key, button, pointer move or wheel)
// converted into a platform event and posted at a tap location of the poster's choice.
//
// A `SynthPoster` posts nothing while its tap location is -1. The process-wide poster,
// `process_synth_poster()`, keeps -1 and has no event source, so in this service it converts and
// posts nothing.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/input_events.hpp"
#include "tavro/tavro.hpp"

namespace tavro {

// A platform key code of some kind; kind 4 is a macOS virtual key code, the only kind that
// converts.
struct PlatformKeyCode {
    std::uint16_t kind = 0;
    std::uint16_t code = 0;
    bool operator==(const PlatformKeyCode&) const = default;
};
inline constexpr std::uint16_t kMacVirtualKeyKind = 4;

// Variants 0-144 are symbolic keys, 145 carries a code whose low 16 bits are the key code, 146
// carries a `PlatformKeyCode`.
struct SynthKey {
    std::uint16_t variant = 0;
    std::uint32_t code = 0;
    PlatformKeyCode platform{};

    static constexpr std::uint16_t kSymbolicKeys = 145;
    static constexpr std::uint16_t kCodeVariant = 145;
    static constexpr std::uint16_t kPlatformVariant = 146;

    static SynthKey symbolic(std::uint16_t variant) { return {variant, 0, {}}; }
    static SynthKey with_code(std::uint32_t code) { return {kCodeVariant, code, {}}; }
    static SynthKey with_platform(PlatformKeyCode key) { return {kPlatformVariant, 0, key}; }
};

// 0 the left button, 1 the right one; other values do not convert.
using SynthButton = std::uint8_t;

enum class SynthEventKind : std::uint8_t {
    key_down = 0,
    key_up = 1,
    button_down = 2,
    button_up = 3,
    pointer_move = 4,
    wheel = 5,
};

struct SynthEvent {
    SynthEventKind kind = SynthEventKind::key_down;
    SynthKey key{};          // key_down, key_up
    SynthButton button = 0;  // button_down, button_up
    double x = 0;            // pointer_move, in global display coordinates
    double y = 0;
    std::int64_t delta_x = 0;  // wheel
    std::int64_t delta_y = 0;

    static SynthEvent key_event(bool down, SynthKey key);
};

inline constexpr std::string_view kSimulateErrorText = "Could not simulate event";

// None for the symbolic keys without a code. Variants 0-145 only.
std::optional<KeyCode> synth_key_to_keycode(const SynthKey& key);
// Narrows a key-up event's flags by a mask chosen by its key code.
void mask_key_up_flags(platform::InputEvents& events, platform::Event* event, KeyCode key_code);
// The event, or null when it does not convert or cannot be made. Takes `source` over (null for
// none) and releases it in every case.
platform::Event* synth_event_to_cgevent(platform::InputEvents& events, const SynthEvent& event,
                                        platform::EventSource* source);

class SynthPoster {
  public:
    // Takes `source` over (null for none); -1 posts nothing.
    explicit SynthPoster(platform::InputEvents& events, std::int32_t tap_location = -1,
                         platform::EventSource* source = nullptr);
    ~SynthPoster();
    SynthPoster(const SynthPoster&) = delete;
    SynthPoster& operator=(const SynthPoster&) = delete;

    // Converts and posts the event when a tap location is set; a failure is dropped.
    void post_synth_event(const SynthEvent& event);

  private:
    platform::InputEvents& events_;
    std::mutex post_mutex_;  // serialises posting
    const std::int32_t tap_location_;
    platform::EventSource* const source_;
};

// At -1 with no source, on `platform::frameworks()`.
SynthPoster& process_synth_poster();

}  // namespace tavro
