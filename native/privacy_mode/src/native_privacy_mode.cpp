// Switching native privacy mode on and off: the outer rule that hands the switch to the main
// thread, the blackout of every display with its table saved first, and the undo.
#include "native_privacy_mode/native_privacy_mode.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace native_privacy_mode {

// Runs the switch as a transaction over the event tap, the reconfiguration callback and the gamma
// tables. set_privacy_mode takes mutex_ and moves to the main thread; switch_on, switch_off and
// their helpers use the state without locking and rely on that. saved_gamma_ links the two
// directions: switch_on fills it by display UUID before darkening, and restore_all_display_gamma
// reads it back. It must be cleared only after the restore, because it holds the sole copy of the
// original tables.
NativePrivacyMode::NativePrivacyMode(platform::Frameworks& frameworks, CallbackData data)
    : frameworks_(frameworks), user_info_(data == CallbackData::null ? nullptr : this) {}

bool NativePrivacyMode::set_privacy_mode(bool on) {
    {
        std::lock_guard lock(mutex_);
        // Asking for the state already held counts as success and spares the trip to the main
        // thread.
        if (on == active_) {
            return true;
        }
    }
    // The switch makes and removes the tap, which belongs to the main thread. No lock is held
    // while waiting for it.
    const auto run = [this, on] {
        std::lock_guard lock(mutex_);
        // Checked again because another thread may have switched after the first lock was
        // released. Without this, two callers asking for "on" would both run switch_on.
        if (on == active_) {
            return true;
        }
        return on ? switch_on() : switch_off();
    };
    // Waiting on the main queue from the main thread itself would deadlock, so the switch runs
    // directly there.
    if (frameworks_.main_queue.is_main_thread()) {
        return run();
    }
    bool result = false;
    frameworks_.main_queue.sync([&] { result = run(); });
    return result;
}

// Every online display must be saved and darkened; a failure on any of them undoes the rest.
bool NativePrivacyMode::switch_on() {
    if (!create_event_tap()) {
        return false;
    }
    auto& displays = frameworks_.displays;
    displays.add_reconfiguration_callback(display_reconfiguration_callback, user_info_);
    const auto online = displays.online();
    std::uint32_t tried = 0;
    std::uint32_t succeeded = 0;
    for (const auto id : online) {
        const auto uuid = displays.uuid_text(id);
        if (uuid.empty()) {
            log(
                fmt::format("MacSetPrivacyMode: Failed to get UUID for display {}, privacy mode "
                            "requires all displays",
                            id));
            displays.remove_reconfiguration_callback(display_reconfiguration_callback, user_info_);
            remove_event_tap();
            undo_blackout(false);
            return false;
        }
        ++tried;
        const auto saved =
            saved_gamma_.contains(uuid) ? Saved::saved : save_display_gamma(id, uuid);
        if (saved == Saved::zero_capacity) {
            log(
                fmt::format("MacSetPrivacyMode: Display {} (UUID: {}) has zero gamma table "
                            "capacity, not supported",
                            id, uuid));
        } else if (saved == Saved::read_error) {
            log(fmt::format(
                "MacSetPrivacyMode: Failed to get gamma table for display {} (UUID: {})", id,
                uuid));
        }
        if (saved != Saved::saved && saved != Saved::all_zero) {
            continue;  // lit and counted as a failure
        }
        const auto capacity = displays.gamma_capacity(id);
        if (capacity == 0) {
            log(
                fmt::format("MacSetPrivacyMode: Display {} (UUID: {}) has zero gamma table "
                            "capacity for blackout",
                            id, uuid));
            continue;
        }
        int error = 0;
        if (zero_display_gamma(id, capacity, error)) {
            ++succeeded;
        } else {
            log(fmt::format(
                "MacSetPrivacyMode: Failed to blackout display (ID: {}, UUID: {}, error: {})", id,
                uuid, error));
        }
    }
    if (succeeded >= tried) {
        active_ = true;
        return true;
    }
    log(fmt::format("MacSetPrivacyMode: Failed to blackout all displays ({}/{} succeeded)",
                    succeeded, tried));
    displays.remove_reconfiguration_callback(display_reconfiguration_callback, user_info_);
    remove_event_tap();
    undo_blackout(true);
    return false;
}

// The profile reset is the fallback for the tables that would not load back. It resets every
// display, so the tables that did load are loaded once more after it, and so are the tables the
// displays not darkened show now.
void NativePrivacyMode::undo_blackout(bool log_fallback) {
    std::vector<std::string> loaded;
    if (!restore_all_display_gamma(&loaded)) {
        if (log_fallback) {
            log("Some displays failed to restore gamma during cleanup, using "
                "CGDisplayRestoreColorSyncSettings as fallback");
        }
        auto& displays = frameworks_.displays;
        std::vector<std::pair<platform::DisplayId, std::vector<float>>> untouched;
        for (const auto id : displays.online()) {
            const auto uuid = displays.uuid_text(id);
            if (!uuid.empty() && saved_gamma_.contains(uuid)) {
                continue;
            }
            std::vector<float> table;
            const auto read = read_display_table(id, table);
            if (read == Saved::saved || read == Saved::all_zero) {
                untouched.emplace_back(id, std::move(table));
            }
        }
        displays.restore_color_profiles();
        std::erase_if(saved_gamma_, [&](const auto& entry) {
            return std::find(loaded.begin(), loaded.end(), entry.first) == loaded.end();
        });
        (void)restore_all_display_gamma();
        for (const auto& [id, table] : untouched) {
            (void)load_display_table(id, table);
        }
    }
    saved_gamma_.clear();
}

// A false result means that some saved table failed to load. The mode is off all the same, because
// tear_down runs either way.
bool NativePrivacyMode::switch_off() {
    frameworks_.displays.remove_reconfiguration_callback(display_reconfiguration_callback,
                                                         user_info_);
    remove_event_tap();
    // The profiles first: loaded after the saved tables they would overwrite them.
    frameworks_.displays.restore_color_profiles();
    const bool ok = restore_all_display_gamma();
    tear_down();
    return ok;
}

void NativePrivacyMode::tear_down() {
    saved_gamma_.clear();
    active_ = false;
    shutdown_requested_ = false;
    monitor_start_ms_ = 0;
    monitor_running_ = false;
    ++monitor_chain_;  // a tick still queued belongs to this session and must end with it
}

NativePrivacyMode::Saved NativePrivacyMode::save_display_gamma(platform::DisplayId display,
                                                               const std::string& uuid) {
    std::vector<float> table;
    const auto read = read_display_table(display, table);
    if (read == Saved::saved) {
        saved_gamma_[uuid] = std::move(table);
    }
    return read;
}

NativePrivacyMode::Saved NativePrivacyMode::read_display_table(platform::DisplayId display,
                                                               std::vector<float>& table) {
    const auto capacity = frameworks_.displays.gamma_capacity(display);
    if (capacity == 0) {
        return Saved::zero_capacity;
    }
    std::vector<float> red(capacity), green(capacity), blue(capacity);
    std::uint32_t samples = 0;
    if (frameworks_.displays.read_gamma(display, capacity, red.data(), green.data(), blue.data(),
                                        &samples) != 0) {
        return Saved::read_error;
    }
    samples = std::min(samples, capacity);
    table.clear();
    table.reserve(3 * std::size_t{samples});
    table.insert(table.end(), red.begin(), red.begin() + samples);
    table.insert(table.end(), green.begin(), green.begin() + samples);
    table.insert(table.end(), blue.begin(), blue.begin() + samples);
    const auto lit = [](float v) { return v != 0.0F; };
    if (samples > 0 && std::none_of(table.begin(), table.end(), lit)) {
        return Saved::all_zero;  // a blackout, not the display's own table
    }
    return Saved::saved;
}

int NativePrivacyMode::load_display_table(platform::DisplayId display,
                                          const std::vector<float>& table) {
    const auto n = static_cast<std::uint32_t>(table.size() / 3);
    if (n == 0) {
        return 0;
    }
    const float* red = table.data();
    return frameworks_.displays.load_gamma(display, n, red, red + n, red + 2 * std::size_t{n});
}

bool NativePrivacyMode::zero_display_gamma(platform::DisplayId display, std::uint32_t capacity,
                                           int& error) {
    // All three channels share this one buffer of zeros.
    const std::vector<float> zeros(capacity, 0.0F);
    error = frameworks_.displays.load_gamma(display, capacity, zeros.data(), zeros.data(),
                                            zeros.data());
    return error == 0;
}

// Darkens one display without saving its table, so undoing it depends on an entry already in
// saved_gamma_.
bool NativePrivacyMode::apply_blackout_to_display(platform::DisplayId display) {
    const auto capacity = frameworks_.displays.gamma_capacity(display);
    if (capacity == 0) {
        log(
            fmt::format("ApplyBlackoutToDisplay: Display {} has zero gamma table capacity, "
                        "blackout not supported",
                        display));
        return false;
    }
    int error = 0;
    if (!zero_display_gamma(display, capacity, error)) {
        log(fmt::format("ApplyBlackoutToDisplay: Failed to set gamma for display {} (error {})",
                        display, error));
        return false;
    }
    return true;
}

bool NativePrivacyMode::restore_all_display_gamma(std::vector<std::string>* loaded) {
    auto& displays = frameworks_.displays;
    bool ok = true;
    for (const auto& [uuid, table] : saved_gamma_) {
        platform::DisplayId found = 0;
        for (const auto id : displays.online()) {
            if (id != 0 && displays.uuid_text(id) == uuid) {
                found = id;
                break;
            }
        }
        if (found == 0) {
            log(fmt::format("Display with UUID {} no longer online, skipping gamma restore", uuid));
            continue;
        }
        if (table.empty()) {
            continue;
        }
        const int error = load_display_table(found, table);
        if (error != 0) {
            log(fmt::format("Failed to restore gamma for display (ID: {}, UUID: {}, error: {})",
                            found, uuid, error));
            ok = false;
        } else if (loaded != nullptr) {
            loaded->push_back(uuid);
        }
    }
    return ok;
}

bool NativePrivacyMode::active() const {
    std::lock_guard lock(mutex_);
    return active_;
}

bool NativePrivacyMode::shutdown_requested() const {
    std::lock_guard lock(mutex_);
    return shutdown_requested_;
}

bool NativePrivacyMode::monitor_running() const {
    std::lock_guard lock(mutex_);
    return monitor_running_;
}

std::map<std::string, std::vector<float>> NativePrivacyMode::saved_gamma() const {
    std::lock_guard lock(mutex_);
    return saved_gamma_;
}

}  // namespace native_privacy_mode
