// The in-memory stand-in of the display and input-event frameworks, for systems that lack them
// (Linux), and the hooks through which tests play the part of the hardware and the user.
//
// A `World` holds displays and event taps. Each display has an id, a UUID, a gamma capacity,
// its current table and its profile table (what `restore_color_profiles` loads), an error that
// reading its table gives and a rule by which it refuses tables. Each display starts on a curve
// of its own, so a table restored to the wrong display shows. Taps keep their settings, their
// enabled flag, whether their source is on the main run loop and the threads that made and
// released them. Every call of the seam is counted, and console lines are kept.
//
// Events and event sources the seam makes are counted by reference; releasing one more often
// than it was made or retained is a fatal error, and so is any other call on an event, an event
// source or an input source after its last release. A released object stays allocated for a while
// after (see `Made` in world_state.hpp), so its address is not reused while a stale pointer to it
// may be around. The live ones can be counted. Posted events
// go to a bounded journal, never to a desktop; the world tracks which key codes the posted key
// events left down. Up to three input sources (current keyboard, current layout, current
// ASCII-capable layout) may be selected, each with or without an id and a layout; a layout maps
// key codes 0-127 to UTF-16 text.
//
// The hooks that run callbacks (`reconfigure`, `deliver`, `disable_tap`) and the post observer
// run them on the caller's thread with no lock of the world held, as the frameworks do: a
// callback may call back into the world.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/displays.hpp"
#include "platform/input_events.hpp"
#include "platform/keyboard_layouts.hpp"
#include "platform/native_log.hpp"
#include "platform/ui_settings.hpp"

namespace platform {

// The stand-in's event: its type and the two integer fields that taps read, and what the
// seam's `create_*` calls give an event they make.
struct Event {
    std::uint32_t type = 0;
    std::int64_t source_state = 0;
    std::int64_t user_data = 0;

    std::uint16_t key_code = 0;
    bool down = false;
    EventFlags flags = 0;
    bool flags_set = false;  // set through `set_flags` since it was made
    Point location{};
    std::uint32_t button = 0;
    ScrollUnit units = ScrollUnit::pixel;
    std::uint32_t wheel_count = 0;
    std::array<std::int32_t, 3> wheels{};
    bool has_source = false;
    int references = 0;  // 0 for the events that `deliver` hands to taps
    // The events the world makes count from 1; 0 marks one it did not make, such as those
    // `deliver` hands to taps.
    std::uint64_t generation = 0;
    bool released = false;
};

// A keyboard layout of the stand-in: the text each key code 0-127 types without modifiers
// (possibly empty, possibly longer than one unit).
struct KeyLayout {
    std::array<std::u16string, 128> units{};
};

}  // namespace platform

namespace platform::stand_in {

struct GammaTable {
    std::vector<float> red;
    std::vector<float> green;
    std::vector<float> blue;

    std::size_t samples() const { return red.size(); }
    bool all_zero() const;
    bool operator==(const GammaTable&) const = default;
};

// The display's own curve of `samples` samples per channel: rising, and different for every
// display id and on each channel.
GammaTable own_curve(DisplayId display, std::uint32_t samples);

// How a display answers `load_gamma`.
enum class LoadRefusal { never, zero_tables, other_tables, always };

// The platform's codes for a refused table and a table larger than the display holds.
inline constexpr int kRefusedTableError = 1001;
inline constexpr int kRangeCheckError = 1007;

struct DisplaySpec {
    DisplayId id = 0;
    std::string uuid{};  // "" = the display has no UUID
    std::uint32_t capacity = 256;
    std::optional<GammaTable> current{};  // none: its own curve of `capacity` samples
    std::optional<GammaTable> profile{};  // none: its own curve of `capacity` samples
    int read_error = 0;
    LoadRefusal refusal = LoadRefusal::never;
    int refusal_error = kRefusedTableError;
};

struct DisplayCalls {
    int online = 0;
    int uuid_text = 0;
    int gamma_capacity = 0;
    int read_gamma = 0;
    int load_gamma = 0;
    int restore_color_profiles = 0;
    int add_callback = 0;
    int remove_callback = 0;

    int total() const;
};

// Every tap call but `integer_field`, which taps make for every event.
struct TapCalls {
    int create_tap = 0;
    int create_source = 0;
    int add_source = 0;
    int remove_source = 0;
    int enable = 0;
    int release_tap = 0;
    int release_source = 0;

    int total() const;
};

struct TapInfo {
    EventTap* tap = nullptr;
    TapLocation location{};
    TapPlacement placement{};
    TapOptions options{};
    EventMask mask = 0;
    EventTapCallback callback = nullptr;
    void* user_info = nullptr;
    bool enabled = false;
    bool source_on_main_run_loop = false;
    bool released = false;
    std::thread::id made_by;
    std::optional<std::thread::id> released_by;
};

enum class Delivery { passed, swallowed };

// One posted event as the journal keeps it.
struct PostedEvent {
    std::uint32_t type = 0;
    std::uint16_t key_code = 0;
    bool down = false;
    EventFlags flags = 0;
    bool flags_set = false;
    std::int64_t user_data = 0;  // field 42
    TapLocation location{};
    bool operator==(const PostedEvent&) const = default;
};

// A released event, event source or input source stays allocated, marked released, until this
// many of its kind have been released after it.
inline constexpr std::size_t kReleasedKept = 4096;

// The journal keeps this many posted events, the newest.
inline constexpr std::size_t kJournalLimit = 1024;
// The flags of an event that a source makes, unless a test says otherwise.
inline constexpr EventFlags kDefaultSourceFlags = 0x100;

struct InputSourceSpec {
    std::optional<std::u16string> id{};
    std::shared_ptr<const KeyLayout> layout{};  // null: the source has no layout
};

enum class InputSourceSlot { keyboard, keyboard_layout, ascii_capable_layout };

// A US layout: the 47 characters a US-ANSI keyboard types without modifiers.
KeyLayout us_layout();

class World final : public Displays,
                    public InputEvents,
                    public NativeLog,
                    public KeyboardLayouts,
                    public UiSettings {
  public:
    World();
    ~World() override;
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // Hooks of the hardware. `add` and `remove` change the online list alone; `reconfigure`
    // announces a change to the registered callbacks. Adding an id that is online replaces it.
    void add(DisplaySpec spec);
    void remove(DisplayId display);
    void reconfigure(DisplayId display, std::uint32_t flags);
    // The system loads the display's profile table, as it does after a mode change.
    void system_resets_gamma(DisplayId display);
    void set_read_error(DisplayId display, int error);
    void set_refusal(DisplayId display, LoadRefusal refusal, int error = kRefusedTableError);
    // The table the display shows now; none when it is not online.
    std::optional<GammaTable> table(DisplayId display) const;
    std::size_t reconfiguration_callbacks() const;
    DisplayCalls display_calls() const;

    // Hooks of the user. `deliver` makes an event and runs it through the live, enabled taps
    // whose source is on the main run loop and whose mask holds the type, in the order they
    // were made, until one swallows it. `disable_tap` switches the tap off as the system does
    // and tells its callback with the type for `reason` (-1 user input, -2 time-out).
    void set_tap_creation_fails(bool fails);
    Delivery deliver(std::uint32_t type, std::int64_t source_state, std::int64_t user_data);
    Delivery disable_tap(EventTap* tap, std::int32_t reason);
    // Every tap made so far, in order.
    std::vector<TapInfo> taps() const;
    // The first tap not yet released; null when there is none.
    EventTap* live_tap() const;
    // Taps and sources made and not yet released.
    std::size_t live_objects() const;
    TapCalls tap_calls() const;

    std::vector<std::string> log_lines() const;

    // Hooks of made and posted events.
    void set_event_creation_fails(bool fails);
    void set_source_creation_fails(bool fails);
    void set_pointer(Point position);
    // The flags of the events that sources made from now on give.
    void set_source_flags(EventFlags flags);
    // Called after each post, with no lock held; empty to stop.
    void set_post_observer(std::function<void(const PostedEvent&)> observer);
    std::vector<PostedEvent> journal() const;
    std::size_t posted() const;  // every post, beyond the journal's limit too
    // The key codes of posted key-downs not followed by a posted key-up of the same code.
    std::set<std::uint16_t> keys_down() const;
    std::size_t live_events() const;
    std::size_t live_sources() const;
    std::size_t sources_made() const;
    std::size_t events_made() const;

    // Hooks of the keyboard settings. A slot without a spec has no source.
    void set_input_source(InputSourceSlot slot, std::optional<InputSourceSpec> spec);
    void set_keyboard_type(std::uint32_t type);
    std::size_t live_input_sources() const;
    std::size_t translations() const;
    void set_double_click_interval(std::optional<double> seconds);

    // Displays
    std::vector<DisplayId> online() override;
    std::string uuid_text(DisplayId display) override;
    std::uint32_t gamma_capacity(DisplayId display) override;
    int read_gamma(DisplayId display, std::uint32_t capacity, float* red, float* green, float* blue,
                   std::uint32_t* samples) override;
    int load_gamma(DisplayId display, std::uint32_t samples, const float* red, const float* green,
                   const float* blue) override;
    void restore_color_profiles() override;
    void add_reconfiguration_callback(DisplayReconfigurationCallback callback,
                                      void* user_info) override;
    void remove_reconfiguration_callback(DisplayReconfigurationCallback callback,
                                         void* user_info) override;

    // InputEvents
    EventTap* create_tap(TapLocation location, TapPlacement placement, TapOptions options,
                         EventMask mask, EventTapCallback callback, void* user_info) override;
    RunLoopSource* create_run_loop_source(EventTap* tap) override;
    void add_to_main_run_loop(RunLoopSource* source) override;
    void remove_from_main_run_loop(RunLoopSource* source) override;
    void enable_tap(EventTap* tap, bool enable) override;
    void release(EventTap* tap) override;
    void release(RunLoopSource* source) override;
    std::int64_t integer_field(const Event* event, EventField field) override;
    EventSource* create_event_source(EventSourceState state) override;
    void retain(EventSource* source) override;
    void release(EventSource* source) override;
    Event* create_keyboard_event(EventSource* source, std::uint16_t key_code, bool down) override;
    Event* create_event(EventSource* source) override;
    Point location(const Event* event) override;
    Event* create_mouse_event(EventSource* source, std::uint32_t type, Point position,
                              std::uint32_t button) override;
    Event* create_scroll_wheel_event(EventSource* source, ScrollUnit units, std::uint32_t count,
                                     std::int32_t wheel1, std::int32_t wheel2,
                                     std::int32_t wheel3) override;
    EventFlags flags(const Event* event) override;
    void set_flags(Event* event, EventFlags flags) override;
    void set_integer_field(Event* event, EventField field, std::int64_t value) override;
    void post(TapLocation location, Event* event) override;
    void release(Event* event) override;

    // KeyboardLayouts
    InputSource* copy_current_keyboard() override;
    InputSource* copy_current_keyboard_layout() override;
    InputSource* copy_current_ascii_capable_keyboard_layout() override;
    const KeyLayout* layout_data(InputSource* source) override;
    std::optional<std::u16string_view> id(InputSource* source) override;
    void release(InputSource* source) override;
    std::uint32_t keyboard_type() override;
    std::int32_t translate(const KeyLayout* layout, std::uint16_t key_code, std::uint16_t action,
                           std::uint32_t modifiers, std::uint32_t keyboard_type,
                           std::uint32_t options, std::uint32_t* dead_key_state, std::size_t room,
                           std::size_t* length, char16_t* units) override;

    // UiSettings
    std::optional<double> double_click_interval() override;

    // NativeLog
    void write(std::string_view line) override;

  private:
    struct State;
    Event* make_event(EventSource* source, Event fields);
    InputSource* copy_source(InputSourceSlot slot);
    void check_input_source_live(const InputSource* source, std::string_view call) const;

    mutable std::mutex mutex_;
    std::unique_ptr<State> state_;
};

// The world behind the process-wide `platform::frameworks()`: it starts with no display, no
// input source and no double-click interval.
World& process_world();

}  // namespace platform::stand_in
