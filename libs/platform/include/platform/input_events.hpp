// The input-event calls of the OS seam: event taps that see the local keyboard and mouse
// events before any application does, their run-loop sources on the main run loop, and the
// integer fields of an event; and the other half, the events the service makes itself: event
// sources, keyboard, mouse and scroll-wheel events, their flags and fields, and posting them.
//
// `Event`, `EventSource`, `EventTap`, `RunLoopSource` and `EventTapProxy` are opaque: each
// implementation defines them. A tap's callback returns the event to let it through and null to
// swallow it. Events and sources that a `create_*` call returns belong to the caller, who
// releases each exactly once; `retain` adds one more release.
#pragma once

#include <cstdint>

namespace platform {

struct Event;
struct EventSource;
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
inline constexpr std::uint32_t kEventLeftMouseUp = 2;
inline constexpr std::uint32_t kEventRightMouseDown = 3;
inline constexpr std::uint32_t kEventRightMouseUp = 4;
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

// The state an event source draws its modifier and button state from.
enum class EventSourceState : std::int32_t {
    combined_session = 0,  // every source of the login session together
    hid_system = 1,        // the hardware alone
};

// Modifier flags of an event (shift, control, option, command and the others, one bit each).
using EventFlags = std::uint64_t;

// A position in global display coordinates.
struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

enum class ScrollUnit : std::uint32_t { pixel = 0, line = 1 };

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

    // Making and posting events. Every `create_*` returns null on failure.
    virtual EventSource* create_event_source(EventSourceState state) = 0;
    virtual void retain(EventSource* source) = 0;
    virtual void release(EventSource* source) = 0;
    // `source` may be null: the event then has no source.
    virtual Event* create_keyboard_event(EventSource* source, std::uint16_t key_code,
                                         bool down) = 0;
    // An event of no type that carries the pointer's position now.
    virtual Event* create_event(EventSource* source) = 0;
    virtual Point location(const Event* event) = 0;
    // `type` is one of the mouse event types; `button` numbers the button, 0 the left one.
    virtual Event* create_mouse_event(EventSource* source, std::uint32_t type, Point position,
                                      std::uint32_t button) = 0;
    // `count` wheels (1 to 3) move by `wheel1` (vertical), `wheel2` and `wheel3`.
    virtual Event* create_scroll_wheel_event(EventSource* source, ScrollUnit units,
                                             std::uint32_t count, std::int32_t wheel1,
                                             std::int32_t wheel2, std::int32_t wheel3) = 0;
    virtual EventFlags flags(const Event* event) = 0;
    virtual void set_flags(Event* event, EventFlags flags) = 0;
    virtual void set_integer_field(Event* event, EventField field, std::int64_t value) = 0;
    // Hands the event to the system at the tap location; the caller still owns it.
    virtual void post(TapLocation location, Event* event) = 0;
    virtual void release(Event* event) = 0;
};

}  // namespace platform
