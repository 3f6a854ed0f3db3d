// The OS frameworks that the native parts of the service use, gathered in one place: displays,
// input-event taps, the main queue, the monotonic clock and the console log.
//
// Every class written against them takes a `Frameworks&`, so a test hands in its own; the
// service uses the process-wide `frameworks()`. On Linux they are the in-memory stand-in of
// `platform/stand_in/world.hpp`: a world with no display, where no tap ever sees an event.
#pragma once

#include "platform/displays.hpp"
#include "platform/input_events.hpp"
#include "platform/main_queue.hpp"
#include "platform/monotonic_clock.hpp"
#include "platform/native_log.hpp"

namespace platform {

struct Frameworks {
    Displays& displays;
    InputEvents& input_events;
    MainQueue& main_queue;
    MonotonicClock& clock;
    NativeLog& log;
};

// Created on first use and never destroyed.
Frameworks& frameworks();

}  // namespace platform
