// The input-event calls of the OS seam: event taps that see the local keyboard and mouse
// events before any application does, their run-loop sources on the main run loop, and the
// integer fields of an event.
//
// `Event`, `EventTap`, `RunLoopSource` and `EventTapProxy` are opaque: each implementation
// defines them. A tap's callback returns the event to let it through and null to swallow it.
#pragma once

#include <cstdint>

namespace platform {

struct Event;
struct EventTap;
struct RunLoopSource;
struct EventTapProxy;

using EventTapCallback = Event* (*)(EventTapProxy* proxy, std::uint32_t type, Event* event,
                                    void* user_info);

enum class TapLocation : std::uint32_t { hid, session, annotated_session };
enum class TapPlacement : std::uint32_t { head_insert, tail_append };
enum class TapOptions : std::uint32_t { active_filter, listen_only };

// Event types (the bit of a type in a tap's mask is 1 << type).
inline constexpr std::uint32_t kEventLeftMouseDown = 1;
inline constexpr std::uint32_t kEventMouseMoved = 5;
inline constexpr std::uint32_t kEventKeyDown = 10;
inline constexpr std::uint32_t kEventKeyUp = 11;
inline constexpr std::uint32_t kEventFlagsChanged = 12;
inline constexpr std::uint32_t kEventScrollWheel = 22;
inline constexpr std::uint32_t kEventOtherMouseDragged = 27;
// The types a tap's callback receives when the system switched the tap off.
inline constexpr std::uint32_t kEventTapDisabledByTimeout = 0xFFFFFFFE;
inline constexpr std::uint32_t kEventTapDisabledByUserInput = 0xFFFFFFFF;

using EventMask = std::uint64_t;
constexpr EventMask event_mask_bit(std::uint32_t type) {
    return EventMask{1} << type;
}

// Integer fields of an event.
enum class EventField : std::uint32_t {
    source_user_data = 42,  // a value the event's creator chose
    source_state_id = 45,   // the event source state that made the event
};
// The source state of events that come from the hardware.
inline constexpr std::int64_t kHidSystemSourceState = 1;

class InputEvents {
  public:
    virtual ~InputEvents() = default;

    // A new tap, not yet enabled; null when it cannot be made (no permission to watch input).
    virtual EventTap* create_tap(TapLocation location, TapPlacement placement, TapOptions options,
                                 EventMask mask, EventTapCallback callback, void* user_info) = 0;
    // The source through which the tap's events reach a run loop; never null.
    virtual RunLoopSource* create_run_loop_source(EventTap* tap) = 0;
    // The tap's events are handed to its callback on the main run loop while the source is
    // there and the tap is enabled.
    virtual void add_to_main_run_loop(RunLoopSource* source) = 0;
    virtual void remove_from_main_run_loop(RunLoopSource* source) = 0;
    virtual void enable_tap(EventTap* tap, bool enable) = 0;
    virtual void release(EventTap* tap) = 0;
    virtual void release(RunLoopSource* source) = 0;
    // Allocates nothing and takes no lock: taps call it for every event.
    virtual std::int64_t integer_field(const Event* event, EventField field) = 0;
};

}  // namespace platform
