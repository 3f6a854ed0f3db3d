// The event-tap half of the stand-in world: taps and their run-loop sources, and the delivery
// of events made by the tests' hooks through the taps that would see them.
#include <algorithm>

#include "platform/fatal.hpp"
#include "stand_in/world_state.hpp"

namespace platform::stand_in {

// Counts calls, not successes. `integer_field` and the test hooks are not part of the sum.
int TapCalls::total() const {
    return create_tap + create_source + add_source + remove_source + enable + release_tap +
           release_source;
}

EventTap* World::create_tap(TapLocation location, TapPlacement placement, TapOptions options,
                            EventMask mask, EventTapCallback callback, void* user_info) {
    std::lock_guard lock(mutex_);
    // Counted before the failure test, so a refused creation still shows in the calls.
    ++state_->tap_calls.create_tap;
    if (state_->tap_creation_fails) {
        return nullptr;
    }
    auto tap = std::make_unique<EventTap>();
    // The info carries its tap's address so that the copies given out by `taps` can be matched to
    // it. The address holds while the vector grows, because the vector stores pointers.
    tap->info.tap = tap.get();
    tap->info.location = location;
    tap->info.placement = placement;
    tap->info.options = options;
    tap->info.mask = mask;
    tap->info.callback = callback;
    tap->info.user_info = user_info;
    tap->info.made_by = std::this_thread::get_id();
    state_->taps.push_back(std::move(tap));
    return state_->taps.back().get();
}

// The source borrows the tap and does not own it. Adding and removing write through that pointer,
// so the tap must not be null by then.
RunLoopSource* World::create_run_loop_source(EventTap* tap) {
    std::lock_guard lock(mutex_);
    ++state_->tap_calls.create_source;
    state_->sources.push_back(std::make_unique<RunLoopSource>(RunLoopSource{tap}));
    return state_->sources.back().get();
}

void World::add_to_main_run_loop(RunLoopSource* source) {
    std::lock_guard lock(mutex_);
    ++state_->tap_calls.add_source;
    source->on_main_run_loop = true;
    // Mirrored into the tap's info because `deliver` looks only at taps, never at sources.
    source->tap->info.source_on_main_run_loop = true;
}

void World::remove_from_main_run_loop(RunLoopSource* source) {
    std::lock_guard lock(mutex_);
    ++state_->tap_calls.remove_source;
    source->on_main_run_loop = false;
    source->tap->info.source_on_main_run_loop = false;
}

void World::enable_tap(EventTap* tap, bool enable) {
    std::lock_guard lock(mutex_);
    ++state_->tap_calls.enable;
    tap->info.enabled = enable;
}

void World::release(EventTap* tap) {
    std::lock_guard lock(mutex_);
    ++state_->tap_calls.release_tap;
    // Only a mark: `deliver` and `live_tap` skip the tap from now on, while `taps` still reports
    // it.
    tap->info.released = true;
    tap->info.released_by = std::this_thread::get_id();
}

void World::release(RunLoopSource* source) {
    std::lock_guard lock(mutex_);
    ++state_->tap_calls.release_source;
    // Leaves the tap's run-loop flag as it is; removing the source, disabling the tap or releasing
    // the tap is what stops delivery.
    source->released = true;
}

// No lock: taps call it for every event. The events handed to taps are not made by the world
// (generation 0); one the world made is known released by its own mark, which stays readable
// while the world keeps it.
std::int64_t World::integer_field(const Event* event, EventField field) {
    if (event->generation != 0 && event->released) {
        fatal("stand-in world: integer_field of an event after its last release");
    }
    switch (field) {
        case EventField::source_user_data:
            return event->user_data;
        case EventField::source_state_id:
            return event->source_state;
    }
    return 0;
}

void World::set_tap_creation_fails(bool fails) {
    std::lock_guard lock(mutex_);
    state_->tap_creation_fails = fails;
}

// Taps are called in the order they were made; location and placement play no part.
Delivery World::deliver(std::uint32_t type, std::int64_t source_state, std::int64_t user_data) {
    std::vector<TapInfo> seeing;
    {
        std::lock_guard lock(mutex_);
        for (const auto& tap : state_->taps) {
            const auto& info = tap->info;
            // The range test stands before the mask test, so `event_mask_bit` is never asked for a
            // type of 64 or more.
            if (!info.released && info.enabled && info.source_on_main_run_loop && type < 64 &&
                (info.mask & event_mask_bit(type)) != 0) {
                // Copied so that the callbacks run without the lock and may call the world. The
                // choice is fixed here: a tap that an earlier callback disables still sees this
                // event.
                seeing.push_back(info);
            }
        }
    }
    Event event{type, source_state, user_data};
    for (const auto& info : seeing) {
        // The first null return ends the delivery, and later taps are not called. Any other return
        // counts only as a pass: every tap gets this same event, with the changes earlier ones
        // made in place.
        if (info.callback(nullptr, type, &event, info.user_info) == nullptr) {
            return Delivery::swallowed;
        }
    }
    return Delivery::passed;
}

Delivery World::disable_tap(EventTap* tap, std::int32_t reason) {
    TapInfo info;
    {
        std::lock_guard lock(mutex_);
        // Cleared before the callback runs, so a callback that answers with `enable_tap` leaves
        // the tap enabled.
        tap->info.enabled = false;
        info = tap->info;
    }
    // A negative reason wraps to a large type: -2 becomes 4294967294.
    const auto type = static_cast<std::uint32_t>(reason);
    Event event{type, 0, 0};
    // The tap is told directly, whatever its mask or run-loop state.
    return info.callback(nullptr, type, &event, info.user_info) ? Delivery::passed
                                                                : Delivery::swallowed;
}

std::vector<TapInfo> World::taps() const {
    std::lock_guard lock(mutex_);
    std::vector<TapInfo> infos;
    for (const auto& tap : state_->taps) {
        infos.push_back(tap->info);
    }
    return infos;
}

// The earliest made tap that is not released, enabled or not; null when there is none.
EventTap* World::live_tap() const {
    std::lock_guard lock(mutex_);
    for (const auto& tap : state_->taps) {
        if (!tap->info.released) {
            return tap.get();
        }
    }
    return nullptr;
}

// A tap and its source count separately, so the pair gives 2 and reaches 0 only after both
// releases. Made events and copied input sources have their own counts.
std::size_t World::live_objects() const {
    std::lock_guard lock(mutex_);
    const auto taps = std::count_if(state_->taps.begin(), state_->taps.end(),
                                    [](const auto& t) { return !t->info.released; });
    const auto sources = std::count_if(state_->sources.begin(), state_->sources.end(),
                                       [](const auto& s) { return !s->released; });
    return static_cast<std::size_t>(taps + sources);
}

TapCalls World::tap_calls() const {
    std::lock_guard lock(mutex_);
    return state_->tap_calls;
}

}  // namespace platform::stand_in
