// The state of a stand-in `World`, shared by its display half and its tap half. Guarded by the
// world's mutex.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/stand_in/world.hpp"

namespace platform {

struct EventTap {
    stand_in::TapInfo info;
};

struct RunLoopSource {
    EventTap* tap = nullptr;
    bool on_main_run_loop = false;
    bool released = false;
};

struct EventSource {
    EventSourceState state{};
    EventFlags flags = 0;
    int references = 1;
};

struct InputSource {
    std::shared_ptr<const stand_in::InputSourceSpec> spec;
};

}  // namespace platform

namespace platform::stand_in {

struct World::State {
    struct Display {
        DisplaySpec spec;  // `current` and `profile` always set
    };
    struct Callback {
        DisplayReconfigurationCallback fn;
        void* user_info;
    };

    std::vector<Display> displays;  // the online ones, in order
    std::vector<Callback> callbacks;
    DisplayCalls display_calls;

    std::vector<std::unique_ptr<EventTap>> taps;  // kept after release, for the record
    std::vector<std::unique_ptr<RunLoopSource>> sources;
    bool tap_creation_fails = false;
    TapCalls tap_calls;

    std::vector<std::string> log;

    // Made events and sources, until their last release.
    std::unordered_set<Event*> events;
    std::unordered_set<EventSource*> sources_of_events;
    std::size_t events_made = 0;
    std::size_t sources_made = 0;
    bool event_creation_fails = false;
    bool source_creation_fails = false;
    Point pointer{};
    EventFlags source_flags = stand_in::kDefaultSourceFlags;
    std::function<void(const PostedEvent&)> post_observer;
    std::deque<PostedEvent> journal;
    std::size_t posted = 0;
    std::set<std::uint16_t> keys_down;

    std::array<std::shared_ptr<const InputSourceSpec>, 3> input_sources;  // null: none
    std::unordered_set<InputSource*> live_input_sources;
    std::uint32_t keyboard_type = 40;
    std::size_t translations = 0;
    std::optional<double> double_click_interval;

    Display* find(DisplayId id);

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    // What a test left unreleased goes with the world.
    ~State() {
        for (auto* event : events) {
            delete event;
        }
        for (auto* source : sources_of_events) {
            delete source;
        }
        for (auto* source : live_input_sources) {
            delete source;
        }
    }
};

}  // namespace platform::stand_in
