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
// The hooks that run callbacks (`reconfigure`, `deliver`, `disable_tap`) run them on the
// caller's thread with no lock of the world held, as the frameworks do: a callback may call
// back into the world.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/displays.hpp"
#include "platform/input_events.hpp"
#include "platform/native_log.hpp"

namespace platform {

// The stand-in's event: its type and the two integer fields that taps read.
struct Event {
    std::uint32_t type = 0;
    std::int64_t source_state = 0;
    std::int64_t user_data = 0;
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

class World final : public Displays, public InputEvents, public NativeLog {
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

    // NativeLog
    void write(std::string_view line) override;

  private:
    struct State;

    mutable std::mutex mutex_;
    std::unique_ptr<State> state_;
};

// The world behind the process-wide `platform::frameworks()`: it starts with no display.
World& process_world();

}  // namespace platform::stand_in
