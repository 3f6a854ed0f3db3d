// The state of a stand-in `World`, shared by its display half and its tap half. Guarded by the
// world's mutex.
#pragma once

#include <map>
#include <memory>
#include <string>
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

    Display* find(DisplayId id);
};

}  // namespace platform::stand_in
