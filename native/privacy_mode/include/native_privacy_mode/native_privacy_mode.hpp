// Native privacy mode: every online display blacked out with an all-zero gamma table (each
// display's own table saved first, under its UUID), local hardware input swallowed by an event
// tap that lets the product's marked events through, and the blackout kept in force while
// displays come, go or change mode.
//
// A `NativePrivacyMode` works on the frameworks it is given. The process-wide instance behind
// `MacSetPrivacyMode` uses `platform::frameworks()` and registers its callbacks with null user
// info; an instance a test makes registers them with its own address. Its statics are made on
// first use and never destroyed.
//
// Threads: the tap and the callback registration are made and removed on the main thread;
// `set_privacy_mode` called elsewhere hands its switch to the main queue and waits, holding no
// lock of its own meanwhile. Monitor ticks and the deferred shutdown run on the main queue.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/frameworks.hpp"

namespace native_privacy_mode {

// The value of the event field source_user_data that marks the product's injected events.
inline constexpr std::int64_t kInjectedEventMark = 100;
inline constexpr std::chrono::milliseconds kBlackoutMonitorInterval{200};
inline constexpr std::uint64_t kBlackoutMonitorPeriodMs = 5000;
// A gamma sample above it means the blackout has been undone.
inline constexpr float kGammaRestoredThreshold = 0.01F;
// Mouse buttons, moves and drags (1 to 7, 25 to 27), key down and up (10, 11), scroll wheel
// (22); not flags-changed (12) nor the tablet events.
inline constexpr platform::EventMask kBlockedEventMask = 0x0E400CFE;

class NativePrivacyMode {
  public:
    enum class CallbackData { own_address, null };

    explicit NativePrivacyMode(platform::Frameworks& frameworks,
                               CallbackData data = CallbackData::own_address);
    NativePrivacyMode(const NativePrivacyMode&) = delete;
    NativePrivacyMode& operator=(const NativePrivacyMode&) = delete;

    // Switches privacy mode on or off; true on success (see mac_privacy_mode.h).
    bool set_privacy_mode(bool on);
    // The tap's work for one event: the event to let it through, null to swallow it. Takes no
    // lock and allocates nothing but on the rare disabled-tap notice.
    platform::Event* filter_event(std::uint32_t type, platform::Event* event);
    // The display reconfiguration callback's work.
    void display_reconfigured(platform::DisplayId display, std::uint32_t flags);

    // The user info its callbacks are registered with.
    void* callback_user_info() { return user_info_; }

    bool active() const;
    bool shutdown_requested() const;
    bool monitor_running() const;
    std::map<std::string, std::vector<float>> saved_gamma() const;

  private:
    // `all_zero`: the display shows an all-zero table, which is nobody's own: it is not saved,
    // and the profile reset of the switch-off lights the display.
    enum class Saved { saved, all_zero, zero_capacity, read_error };

    bool switch_on();
    bool switch_off();
    void tear_down();
    bool create_event_tap();
    void remove_event_tap();
    Saved save_display_gamma(platform::DisplayId display, const std::string& uuid);
    // The display's current table into `table`: its red samples, then green, then blue.
    Saved read_display_table(platform::DisplayId display, std::vector<float>& table);
    // Loads a table of that form; the platform's error code, 0 for none.
    int load_display_table(platform::DisplayId display, const std::vector<float>& table);
    bool zero_display_gamma(platform::DisplayId display, std::uint32_t capacity, int& error);
    bool apply_blackout_to_display(platform::DisplayId display);
    // Adds the UUID of each table that loaded to `loaded`, when given.
    bool restore_all_display_gamma(std::vector<std::string>* loaded = nullptr);
    // Loads the saved tables back after a failed switch-on and forgets them.
    void undo_blackout(bool log_fallback);
    void display_added(platform::DisplayId display);
    // Makes sure a display about to be darkened has its own table saved, as a new display's
    // add callback does; false, with the shutdown requested, when it cannot be.
    bool keep_own_table(platform::DisplayId display, const std::string& uuid);
    void request_shutdown(std::string_view reason);
    void start_blackout_monitor(std::string_view reason);
    void execute_deferred_shutdown();
    void blackout_monitor_tick(std::uint64_t chain);
    bool blackout_undone();
    void log(std::string_view line) { frameworks_.log.write(line); }

    platform::Frameworks& frameworks_;
    void* const user_info_;

    mutable std::mutex mutex_;  // guards every field below but the two tap handles
    std::map<std::string, std::vector<float>> saved_gamma_;
    bool active_ = false;
    bool shutdown_requested_ = false;
    std::uint64_t monitor_start_ms_ = 0;
    bool monitor_running_ = false;
    // Numbers the monitor's chains, so that a tick queued before a switch-off ends with it even
    // when privacy mode is on again by the time it runs.
    std::uint64_t monitor_chain_ = 0;

    // Main thread only; the tap callback reads the tap without a lock.
    std::atomic<platform::EventTap*> event_tap_{nullptr};
    platform::RunLoopSource* event_tap_source_ = nullptr;
};

// The instance behind `MacSetPrivacyMode`, on `platform::frameworks()`.
NativePrivacyMode& process_instance();

// Registered with the user info of `callback_user_info()`: null for the process-wide instance.
void display_reconfiguration_callback(platform::DisplayId display, std::uint32_t flags,
                                      void* user_info);

}  // namespace native_privacy_mode

// The event tap's callback, exported under its C++ name: user info null stands for the
// process-wide instance, anything else for the instance at that address.
platform::Event* MyEventTapCallback(platform::EventTapProxy* proxy, std::uint32_t type,
                                    platform::Event* event, void* user_info);
