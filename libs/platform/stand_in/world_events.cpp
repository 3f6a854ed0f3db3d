// The made-event half of the stand-in world: event sources and events counted by reference,
// their flags and fields, and posting them into a bounded journal that also tracks the key codes
// the posted key events left down.
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "platform/fatal.hpp"
#include "stand_in/world_state.hpp"

namespace platform::stand_in {

namespace {

// An event the world made must still be live for any call on it. `call` names the call.
void check_made_event_live(const Made<Event>& events, const Event* event, std::string_view call) {
    // The null test comes first because the generation is read through the pointer. `Made::add`
    // numbers from 1, so generation 0 marks an event that was never added, such as the one
    // `deliver` builds on its stack.
    if (event == nullptr || event->generation == 0) {
        fatal(fmt::format("stand-in world: {} of an event the world did not make", call));
    }
    if (!events.live(event)) {
        fatal(fmt::format("stand-in world: {} of an event after its last release", call));
    }
}

}  // namespace

// The source copies the world's source flags at this moment, so a later `set_source_flags` does
// not reach it. It starts with one reference, which the caller owns.
EventSource* World::create_event_source(EventSourceState state) {
    std::lock_guard lock(mutex_);
    if (state_->source_creation_fails) {
        return nullptr;
    }
    return state_->sources_of_events.add(EventSource{state, state_->source_flags, 1});
}

void World::retain(EventSource* source) {
    std::lock_guard lock(mutex_);
    if (!state_->sources_of_events.live(source)) {
        fatal("stand-in world: an event source retained after its last release");
    }
    // Each retain needs one more release: made (1), retained (2), released (1), released (0,
    // retired).
    ++source->references;
}

void World::release(EventSource* source) {
    std::lock_guard lock(mutex_);
    // A null pointer has no record, so it ends here too.
    if (!state_->sources_of_events.live(source)) {
        fatal("stand-in world: an event source released more often than made and retained");
    }
    if (--source->references == 0) {
        state_->sources_of_events.retire(source);
    }
}

// The creators below all finish here. It takes the lock itself, so a caller must have dropped its
// own first.
Event* World::make_event(EventSource* source, Event fields) {
    std::lock_guard lock(mutex_);
    // Tested before the source is looked at: while creation is set to fail, even a released source
    // gives null and not a fatal error.
    if (state_->event_creation_fails) {
        return nullptr;
    }
    // A null source is allowed; the event then keeps the flags and source state that `fields` came
    // with.
    if (source != nullptr) {
        if (!state_->sources_of_events.live(source)) {
            fatal("stand-in world: an event made from a released source");
        }
        fields.has_source = true;
        // Copied, not linked: the event takes no reference to the source, which may be released
        // while the event lives on.
        fields.flags = source->flags;
        fields.source_state = static_cast<std::int64_t>(source->state);
    }
    fields.references = 1;
    return state_->events.add(fields);
}

Event* World::create_keyboard_event(EventSource* source, std::uint16_t key_code, bool down) {
    Event fields;
    // Type and `down` come from the same argument and so agree. `post` tracks held keys by the
    // type alone.
    fields.type = down ? kEventKeyDown : kEventKeyUp;
    fields.key_code = key_code;
    fields.down = down;
    return make_event(source, fields);
}

Event* World::create_event(EventSource* source) {
    Event fields;
    {
        // The inner scope drops the lock before `make_event` takes it again.
        std::lock_guard lock(mutex_);
        fields.location = state_->pointer;
    }
    return make_event(source, fields);
}

// After `set_pointer` to (5, 7), an event from `create_event` answers (5, 7) here, even if the
// pointer has moved since.
Point World::location(const Event* event) {
    std::lock_guard lock(mutex_);
    check_made_event_live(state_->events, event, "location");
    return event->location;
}

Event* World::create_mouse_event(EventSource* source, std::uint32_t type, Point position,
                                 std::uint32_t button) {
    Event fields;
    fields.type = type;
    fields.location = position;
    fields.button = button;
    return make_event(source, fields);
}

Event* World::create_scroll_wheel_event(EventSource* source, ScrollUnit units, std::uint32_t count,
                                        std::int32_t wheel1, std::int32_t wheel2,
                                        std::int32_t wheel3) {
    // A count outside 1 to 3 returns before anything is made, so `events_made` does not move.
    if (count < 1 || count > 3) {
        return nullptr;
    }
    Event fields;
    fields.type = kEventScrollWheel;
    fields.units = units;
    fields.wheel_count = count;
    // Wheels beyond the count are stored as zero whatever was passed: count 2 with 5, 6, 7 gives
    // 5, 6, 0.
    fields.wheels = {wheel1, count > 1 ? wheel2 : 0, count > 2 ? wheel3 : 0};
    return make_event(source, fields);
}

EventFlags World::flags(const Event* event) {
    std::lock_guard lock(mutex_);
    check_made_event_live(state_->events, event, "flags");
    return event->flags;
}

void World::set_flags(Event* event, EventFlags flags) {
    std::lock_guard lock(mutex_);
    check_made_event_live(state_->events, event, "set_flags");
    event->flags = flags;
    // Lets the journal tell flags set by a call from flags inherited from the source, even when
    // the values are equal.
    event->flags_set = true;
}

void World::set_integer_field(Event* event, EventField field, std::int64_t value) {
    std::lock_guard lock(mutex_);
    check_made_event_live(state_->events, event, "set_integer_field");
    // Setting the state id replaces the one `make_event` copied from the source.
    switch (field) {
        case EventField::source_user_data:
            event->user_data = value;
            return;
        case EventField::source_state_id:
            event->source_state = value;
            return;
    }
}

// Records a snapshot and leaves the event with the caller, who must still release it. Taps are not
// called.
void World::post(TapLocation location, Event* event) {
    std::function<void(const PostedEvent&)> observer;
    PostedEvent posted;
    {
        std::lock_guard lock(mutex_);
        check_made_event_live(state_->events, event, "post");
        // The last member is the tap location passed to `post`, not the event's position on
        // screen, which is not recorded.
        posted = PostedEvent{event->type,      event->key_code,  event->down, event->flags,
                             event->flags_set, event->user_data, location};
        auto& s = *state_;
        // Dropping the oldest entry before the push keeps the journal within its limit, while
        // `posted` keeps counting: three posts past the limit leave a full journal and a count of
        // limit plus three.
        if (s.journal.size() == kJournalLimit) {
            s.journal.pop_front();
        }
        s.journal.push_back(posted);
        ++s.posted;
        // A set, not a count: a key posted down twice is up again after one key-up, and a key-up
        // without a key-down changes nothing.
        if (posted.type == kEventKeyDown) {
            s.keys_down.insert(posted.key_code);
        } else if (posted.type == kEventKeyUp) {
            s.keys_down.erase(posted.key_code);
        }
        // Copied so that it can be called after the lock is dropped. The observer may then call
        // the world's locking methods, or replace itself, without blocking on this mutex.
        observer = s.post_observer;
    }
    if (observer) {
        observer(posted);
    }
}

void World::release(Event* event) {
    std::lock_guard lock(mutex_);
    if (!state_->events.live(event)) {
        fatal("stand-in world: an event released more often than made");
    }
    if (--event->references == 0) {
        state_->events.retire(event);
    }
}

void World::set_event_creation_fails(bool fails) {
    std::lock_guard lock(mutex_);
    state_->event_creation_fails = fails;
}

void World::set_source_creation_fails(bool fails) {
    std::lock_guard lock(mutex_);
    state_->source_creation_fails = fails;
}

void World::set_pointer(Point position) {
    std::lock_guard lock(mutex_);
    state_->pointer = position;
}

void World::set_source_flags(EventFlags flags) {
    std::lock_guard lock(mutex_);
    state_->source_flags = flags;
}

void World::set_post_observer(std::function<void(const PostedEvent&)> observer) {
    std::lock_guard lock(mutex_);
    state_->post_observer = std::move(observer);
}

// A copy, oldest first.
std::vector<PostedEvent> World::journal() const {
    std::lock_guard lock(mutex_);
    return {state_->journal.begin(), state_->journal.end()};
}

std::size_t World::posted() const {
    std::lock_guard lock(mutex_);
    return state_->posted;
}

std::set<std::uint16_t> World::keys_down() const {
    std::lock_guard lock(mutex_);
    return state_->keys_down;
}

// Counts objects, not references: an event counts once until its last release.
std::size_t World::live_events() const {
    std::lock_guard lock(mutex_);
    return state_->events.live_count();
}

std::size_t World::live_sources() const {
    std::lock_guard lock(mutex_);
    return state_->sources_of_events.live_count();
}

std::size_t World::sources_made() const {
    std::lock_guard lock(mutex_);
    return state_->sources_of_events.made();
}

// Never goes down on release; failed creations are not counted.
std::size_t World::events_made() const {
    std::lock_guard lock(mutex_);
    return state_->events.made();
}

}  // namespace platform::stand_in
