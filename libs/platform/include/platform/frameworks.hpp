// The OS frameworks that the native parts of the service use, gathered in one place: displays,
// input-event taps and synthesized events, keyboard layouts, user-interface settings, the main
// queue, the monotonic clock and the console log.
//
// Every class written against them takes a `Frameworks&`, so a test hands in its own; the
// service uses the process-wide `frameworks()`. On Linux they are the in-memory stand-in of
// `platform/stand_in/world.hpp`: a world with no display, where no tap ever sees an event, no
// posted event reaches the desktop, no input source is selected and no double-click interval
// can be read.
#pragma once

#include "platform/displays.hpp"
#include "platform/input_events.hpp"
#include "platform/keyboard_layouts.hpp"
#include "platform/main_queue.hpp"
#include "platform/monotonic_clock.hpp"
#include "platform/native_log.hpp"
#include "platform/ui_settings.hpp"

namespace platform {

struct Frameworks {
    Displays& displays;
    InputEvents& input_events;
    MainQueue& main_queue;
    MonotonicClock& clock;
    NativeLog& log;
    KeyboardLayouts& keyboard_layouts;
    UiSettings& ui_settings;
};

// Created on first use and never destroyed.
Frameworks& frameworks();

}  // namespace platform
