// The input-blocking event tap: made and removed on the main thread, and its callback, which
// swallows hardware events and lets the product's marked events and all others through.
#include "native_privacy_mode/native_privacy_mode.hpp"

namespace native_privacy_mode {

// Installs the tap, filters events through it and takes it down again, with event_tap_ as the
// shared sign that it is in place. That pointer is stored last, so a second create call finds it
// non-null and returns true at once. Removal undoes the steps and does nothing when the pointer is
// null. The C callback turns its user_info back into an instance and hands over to filter_event,
// whose return value decides the event's fate: the event itself passes on, nullptr drops it.
bool NativePrivacyMode::create_event_tap() {
    if (event_tap_.load() != nullptr) {
        return true;
    }
    auto& input = frameworks_.input_events;
    auto* tap = input.create_tap(platform::TapLocation::hid, platform::TapPlacement::head_insert,
                                 platform::TapOptions::active_filter, kBlockedEventMask,
                                 MyEventTapCallback, user_info_);
    if (tap == nullptr) {
        log("MacSetPrivacyMode: Failed to create CGEventTap; input blocking not enabled.");
        return false;
    }
    event_tap_source_ = input.create_run_loop_source(tap);
    input.add_to_main_run_loop(event_tap_source_);
    input.enable_tap(tap, true);
    event_tap_.store(tap);
    return true;
}

void NativePrivacyMode::remove_event_tap() {
    auto* tap = event_tap_.load();
    if (tap == nullptr) {
        return;
    }
    auto& input = frameworks_.input_events;
    input.enable_tap(tap, false);
    input.remove_from_main_run_loop(event_tap_source_);
    input.release(event_tap_source_);
    event_tap_source_ = nullptr;
    // The callback runs on the main run loop, which is this thread: no event is in flight.
    event_tap_.store(nullptr);
    input.release(tap);
}

platform::Event* NativePrivacyMode::filter_event(std::uint32_t type, platform::Event* event) {
    // These two types are notices about the tap, not input. Left disabled, the tap would no longer
    // block hardware events.
    if (type == platform::kEventTapDisabledByUserInput ||
        type == platform::kEventTapDisabledByTimeout) {
        log(type == platform::kEventTapDisabledByUserInput
                ? "EventTap was disabled by user input, re-enabling"
                : "EventTap was disabled by timeout, re-enabling");
        if (auto* tap = event_tap_.load()) {
            frameworks_.input_events.enable_tap(tap, true);
        }
        return event;
    }
    auto& input = frameworks_.input_events;
    // Tested before the source state, so a marked event passes even if it carries the hardware
    // state.
    if (input.integer_field(event, platform::EventField::source_user_data) == kInjectedEventMark) {
        return event;
    }
    if (input.integer_field(event, platform::EventField::source_state_id) ==
        platform::kHidSystemSourceState) {
        return nullptr;
    }
    return event;
}

}  // namespace native_privacy_mode

platform::Event* MyEventTapCallback(platform::EventTapProxy*, std::uint32_t type,
                                    platform::Event* event, void* user_info) {
    // An instance built with CallbackData::null registers nullptr, so a null pointer here stands
    // for the process-wide instance.
    auto& instance = user_info != nullptr
                         ? *static_cast<native_privacy_mode::NativePrivacyMode*>(user_info)
                         : native_privacy_mode::process_instance();
    return instance.filter_event(type, event);
}
