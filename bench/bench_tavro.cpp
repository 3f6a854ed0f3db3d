// Key synthesis per event: a `Layout` key released on a layout already cached (the key-code
// lookup with its copy of the current input source, the key-up's creation and
// `post_key_event`), beside the stand-in's bare creation, post and release of the same event,
// the least any key event costs there. Synthesis should stay within three times the baseline.
#include <memory>

#include <benchmark/benchmark.h>

#include "platform/stand_in/world.hpp"
#include "support/stand_in_frameworks.hpp"
#include "tavro/tavro.hpp"

namespace {

struct Setup {
    test_support::StandInFrameworks fw;
    std::unique_ptr<tavro::TavroState> state;

    Setup() {
        fw.world.set_input_source(
            platform::stand_in::InputSourceSlot::keyboard,
            platform::stand_in::InputSourceSpec{
                u"com.example.keylayout.US",
                std::make_shared<platform::KeyLayout>(platform::stand_in::us_layout())});
        state = std::make_unique<tavro::TavroState>(fw.frameworks);
        (void)state->char_to_keycode(U'a');  // builds and caches the layout's map
    }
};

void BM_BareCreateAndPost(benchmark::State& bench) {
    Setup setup;
    auto& world = setup.fw.world;
    auto* source = setup.state->event_source();
    for (auto _ : bench) {
        auto* event = world.create_keyboard_event(source, 0, false);
        world.post(platform::TapLocation::hid, event);
        world.release(event);
    }
}

void BM_LayoutKeyUp(benchmark::State& bench) {
    Setup setup;
    auto& state = *setup.state;
    auto& events = state.input_events();
    const tavro::InputKey key{tavro::LayoutKey{U'a'}};
    for (auto _ : bench) {
        const auto code = state.key_to_keycode(key);
        auto* event = events.create_keyboard_event(state.event_source(), code, false);
        tavro::post_key_event(events, state.event_flags(), state.ignore_flags(), event, code);
    }
    if (setup.fw.world.journal().back().key_code != 0) {
        bench.SkipWithError("the key went elsewhere");
    }
}

BENCHMARK(BM_BareCreateAndPost);
BENCHMARK(BM_LayoutKeyUp);

}  // namespace
