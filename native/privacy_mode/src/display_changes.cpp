// Keeping the blackout through display changes: the reconfiguration callback, the blackout
// monitor that darkens again what the system lit, and the deferred shutdown that ends privacy
// mode when a new display cannot be darkened.
#include <algorithm>

#include <fmt/format.h>

#include "native_privacy_mode/native_privacy_mode.hpp"

namespace native_privacy_mode {

// Display callbacks arrive here and are handled under `mutex_`: an added display is saved and
// blacked out at once, while a removal or mode change only starts the monitor. The monitor is a
// chain of one-shot main-queue tasks, each checking the gamma tables, darkening again if needed
// and queuing its successor until the period ends. A new display that cannot be darkened queues a
// shutdown instead. The helpers called from these paths take no lock themselves and rely on the
// caller holding it.
void display_reconfiguration_callback(platform::DisplayId display, std::uint32_t flags,
                                      void* user_info) {
    auto& instance =
        user_info != nullptr ? *static_cast<NativePrivacyMode*>(user_info) : process_instance();
    instance.display_reconfigured(display, flags);
}

void NativePrivacyMode::display_reconfigured(platform::DisplayId display, std::uint32_t flags) {
    // The system calls once before a change and again after it; only the second call says what
    // happened.
    if ((flags & platform::kDisplayBeginConfigurationFlag) != 0) {
        return;
    }
    std::lock_guard lock(mutex_);
    if (!active_) {
        return;
    }
    // Flags can be combined and only the first match acts, so an add that also sets a mode is
    // handled as an add.
    if ((flags & platform::kDisplayAddFlag) != 0) {
        display_added(display);
    } else if ((flags & platform::kDisplayRemoveFlag) != 0) {
        // Its saved table stays: it is loaded back if the display returns before the end.
        log(fmt::format("Display {} removed during privacy mode", display));
        start_blackout_monitor("after display removal");
    } else if ((flags & platform::kDisplaySetModeFlag) != 0) {
        log(fmt::format("Display {} mode changed during privacy mode, reapplying blackout",
                        display));
        // No gamma is written here: the first tick, 200 ms later, does it if it finds a lit
        // sample.
        start_blackout_monitor("after display mode change");
    }
}

void NativePrivacyMode::display_added(platform::DisplayId display) {
    log(fmt::format("Display {} added during privacy mode, applying blackout", display));
    const auto uuid = frameworks_.displays.uuid_text(display);
    if (!keep_own_table(display, uuid)) {
        return;
    }
    if (apply_blackout_to_display(display)) {
        start_blackout_monitor("after new display added");
        return;
    }
    log(
        fmt::format("DisplayReconfigurationCallback: Failed to blackout display {} (UUID: {}), "
                    "exiting privacy mode",
                    display, uuid));
    request_shutdown("Failed to blackout newly added display");
}

bool NativePrivacyMode::keep_own_table(platform::DisplayId display, const std::string& uuid) {
    if (uuid.empty()) {
        log(fmt::format("Failed to get UUID for newly added display {}, exiting privacy mode",
                        display));
        request_shutdown("Failed to get UUID for newly added display");
        return false;
    }
    // A display seen before keeps the table saved then: its current one may be a blackout.
    if (saved_gamma_.contains(uuid)) {
        return true;
    }
    switch (save_display_gamma(display, uuid)) {
        case Saved::saved:
        case Saved::all_zero:
            return true;
        case Saved::zero_capacity:
            log(
                fmt::format("DisplayReconfigurationCallback: Display {} (UUID: {}) has zero "
                            "gamma table capacity, exiting privacy mode",
                            display, uuid));
            request_shutdown("Newly added display has zero gamma table capacity");
            return false;
        case Saved::read_error:
            log(
                fmt::format("DisplayReconfigurationCallback: Failed to get gamma table for "
                            "display {} (UUID: {}), exiting privacy mode",
                            display, uuid));
            request_shutdown("Failed to get gamma table for newly added display");
            return false;
    }
    return false;
}

void NativePrivacyMode::request_shutdown(std::string_view reason) {
    // Several failures before the queued task runs share that one task.
    if (shutdown_requested_) {
        return;
    }
    shutdown_requested_ = true;
    log(fmt::format("Privacy mode shutdown requested: {}", reason));
    // Queued, not called directly: the caller holds `mutex_`, which the task locks again. The task
    // keeps a bare `this`, so the instance must outlive it.
    frameworks_.main_queue.async([this] { execute_deferred_shutdown(); });
}

void NativePrivacyMode::execute_deferred_shutdown() {
    std::lock_guard lock(mutex_);
    // Privacy mode may have ended while the task waited; then only the request is cleared.
    if (shutdown_requested_ && active_) {
        log("Executing deferred privacy mode shutdown");
        (void)switch_off();
    }
    shutdown_requested_ = false;
}

void NativePrivacyMode::start_blackout_monitor(std::string_view reason) {
    // Set even when a chain is running, which extends it: starts at 10000 and 13000 ms move the
    // deadline from 15000 to 18000.
    monitor_start_ms_ = frameworks_.clock.now_ms();
    log(fmt::format("Starting blackout monitor: {}", reason));
    if (monitor_running_) {
        return;  // the running chain now lasts until the period after this start
    }
    monitor_running_ = true;
    const auto chain = ++monitor_chain_;
    frameworks_.main_queue.after(kBlackoutMonitorInterval,
                                 [this, chain] { blackout_monitor_tick(chain); });
}

void NativePrivacyMode::blackout_monitor_tick(std::uint64_t chain) {
    std::lock_guard lock(mutex_);
    if (chain != monitor_chain_) {
        return;  // a chain of an earlier session, ended by its switch-off
    }
    if (!active_) {
        monitor_running_ = false;
        return;
    }
    const auto now_ms = frameworks_.clock.now_ms();
    const auto deadline = monitor_start_ms_ + kBlackoutMonitorPeriodMs;
    if (blackout_undone()) {
        log("Gamma was restored by system, reapplying blackout");
        auto& displays = frameworks_.displays;
        for (const auto id : displays.online()) {
            // A display that came online since the last look, before its add callback ran:
            // its own table is saved before the zeros hide it.
            if (keep_own_table(id, displays.uuid_text(id))) {
                (void)apply_blackout_to_display(id);
            }
        }
    }
    if (deadline > now_ms) {
        frameworks_.main_queue.after(kBlackoutMonitorInterval,
                                     [this, chain] { blackout_monitor_tick(chain); });
        return;
    }
    log("Blackout monitoring period ended");
    monitor_running_ = false;
}

// True when any online display shows a sample above the threshold.
bool NativePrivacyMode::blackout_undone() {
    auto& displays = frameworks_.displays;
    for (const auto id : displays.online()) {
        const auto capacity = displays.gamma_capacity(id);
        // A display without a readable table counts as dark, so it alone never triggers a new
        // blackout.
        if (capacity == 0) {
            continue;
        }
        std::vector<float> red(capacity), green(capacity), blue(capacity);
        std::uint32_t samples = 0;
        if (displays.read_gamma(id, capacity, red.data(), green.data(), blue.data(), &samples) !=
                0 ||
            samples == 0) {
            continue;
        }
        // Keeps the index inside the vectors whatever count was reported.
        samples = std::min(samples, capacity);
        for (std::uint32_t i = 0; i < samples; ++i) {
            // One channel is enough: 0.02 in red alone counts as lit, 0.005 in all three does not.
            if (red[i] > kGammaRestoredThreshold || green[i] > kGammaRestoredThreshold ||
                blue[i] > kGammaRestoredThreshold) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace native_privacy_mode
