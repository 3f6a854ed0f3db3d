// The stand-in world that tests of the native parts run on: its displays keep and refuse
// tables as the rules say, its callbacks may call back into it, and its taps see only what a
// live, enabled tap on the main run loop would see.
#include "platform/stand_in/world.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace {

using platform::stand_in::DisplaySpec;
using platform::stand_in::GammaTable;
using platform::stand_in::LoadRefusal;
using platform::stand_in::World;

GammaTable read_all(World& world, platform::DisplayId id, std::uint32_t capacity) {
    GammaTable t{std::vector<float>(capacity), std::vector<float>(capacity),
                 std::vector<float>(capacity)};
    std::uint32_t samples = 0;
    EXPECT_EQ(world.read_gamma(id, capacity, t.red.data(), t.green.data(), t.blue.data(), &samples),
              0);
    t.red.resize(samples);
    t.green.resize(samples);
    t.blue.resize(samples);
    return t;
}

int load(World& world, platform::DisplayId id, const GammaTable& t) {
    return world.load_gamma(id, static_cast<std::uint32_t>(t.samples()), t.red.data(),
                            t.green.data(), t.blue.data());
}

TEST(WorldDisplays, EachDisplayStartsOnItsOwnCurveAndProfile) {
    World world;
    world.add({.id = 1, .uuid = "U1", .capacity = 8});
    world.add({.id = 2, .uuid = "U2", .capacity = 8});
    const auto one = read_all(world, 1, 8);
    const auto two = read_all(world, 2, 8);
    EXPECT_EQ(one, platform::stand_in::own_curve(1, 8));
    EXPECT_NE(one, two);
    EXPECT_NE(one.red, one.green);
    EXPECT_NE(one.green, one.blue);
    EXPECT_EQ(world.online(), (std::vector<platform::DisplayId>{1, 2}));
    EXPECT_EQ(world.uuid_text(2), "U2");
    EXPECT_EQ(world.uuid_text(3), "");
    EXPECT_EQ(world.gamma_capacity(3), 0U);

    EXPECT_EQ(load(world, 1, GammaTable{{0, 0}, {0, 0}, {0, 0}}), 0);
    EXPECT_TRUE(world.table(1)->all_zero());
    world.system_resets_gamma(1);
    EXPECT_EQ(world.table(1), one);
    EXPECT_EQ(load(world, 2, GammaTable{{0}, {0}, {0}}), 0);
    world.restore_color_profiles();
    EXPECT_EQ(world.table(2), two);
}

TEST(WorldDisplays, RefusesTablesByItsRule) {
    const GammaTable zero{{0, 0}, {0, 0}, {0, 0}};
    const GammaTable lit{{0, 1}, {0, 1}, {0, 1}};
    struct Case {
        LoadRefusal refusal;
        bool zero_taken;
        bool lit_taken;
    };
    for (const auto& c : std::vector<Case>{{LoadRefusal::never, true, true},
                                           {LoadRefusal::zero_tables, false, true},
                                           {LoadRefusal::other_tables, true, false},
                                           {LoadRefusal::always, false, false}}) {
        World world;
        world.add({.id = 4, .uuid = "U", .capacity = 2, .refusal = c.refusal, .refusal_error = 7});
        EXPECT_EQ(load(world, 4, zero), c.zero_taken ? 0 : 7);
        EXPECT_EQ(load(world, 4, lit), c.lit_taken ? 0 : 7);
    }
    World world;
    world.add({.id = 4, .uuid = "U", .capacity = 2, .read_error = 5});
    float r[2], g[2], b[2];
    std::uint32_t samples = 9;
    EXPECT_EQ(world.read_gamma(4, 2, r, g, b, &samples), 5);
    EXPECT_EQ(load(world, 4, GammaTable{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}),
              platform::stand_in::kRangeCheckError);
    EXPECT_NE(load(world, 9, zero), 0);
    EXPECT_EQ(world.display_calls().load_gamma, 2);
    EXPECT_EQ(world.display_calls().read_gamma, 1);
}

struct Reentrant {
    World* world;
    std::vector<std::pair<platform::DisplayId, std::uint32_t>> seen;
    std::thread::id thread;
};

void on_reconfigured(platform::DisplayId id, std::uint32_t flags, void* user_info) {
    auto* r = static_cast<Reentrant*>(user_info);
    r->seen.emplace_back(id, flags);
    r->thread = std::this_thread::get_id();
    (void)r->world->online();  // would deadlock if the world held its lock here
}

TEST(WorldDisplays, ReconfigureRunsTheCallbacksOnTheCallersThread) {
    World world;
    Reentrant r{&world, {}, {}};
    world.add_reconfiguration_callback(on_reconfigured, &r);
    world.add_reconfiguration_callback(on_reconfigured, &r);
    EXPECT_EQ(world.reconfiguration_callbacks(), 1U);
    std::thread([&] { world.reconfigure(3, platform::kDisplayAddFlag); }).join();
    ASSERT_EQ(r.seen.size(), 1U);
    EXPECT_EQ(r.seen[0], std::make_pair(3U, platform::kDisplayAddFlag));
    EXPECT_NE(r.thread, std::this_thread::get_id());
    world.remove_reconfiguration_callback(on_reconfigured, &r);
    world.reconfigure(3, 0);
    EXPECT_EQ(r.seen.size(), 1U);
}

int tap_calls_seen = 0;

platform::Event* swallow_hardware(platform::EventTapProxy*, std::uint32_t, platform::Event* event,
                                  void* user_info) {
    ++tap_calls_seen;
    auto* world = static_cast<World*>(user_info);
    return world->integer_field(event, platform::EventField::source_state_id) == 1 ? nullptr
                                                                                   : event;
}

TEST(WorldTaps, DeliversOnlyThroughLiveEnabledTapsOnTheMainRunLoop) {
    World world;
    const auto mask = platform::event_mask_bit(platform::kEventKeyDown);
    auto* tap =
        world.create_tap(platform::TapLocation::hid, platform::TapPlacement::head_insert,
                         platform::TapOptions::active_filter, mask, swallow_hardware, &world);
    ASSERT_NE(tap, nullptr);
    auto* source = world.create_run_loop_source(tap);
    tap_calls_seen = 0;
    EXPECT_EQ(world.deliver(platform::kEventKeyDown, 1, 0), platform::stand_in::Delivery::passed);
    world.add_to_main_run_loop(source);
    EXPECT_EQ(world.deliver(platform::kEventKeyDown, 1, 0), platform::stand_in::Delivery::passed);
    world.enable_tap(tap, true);
    EXPECT_EQ(tap_calls_seen, 0);
    EXPECT_EQ(world.deliver(platform::kEventKeyDown, 1, 0),
              platform::stand_in::Delivery::swallowed);
    EXPECT_EQ(world.deliver(platform::kEventKeyDown, 0, 0), platform::stand_in::Delivery::passed);
    EXPECT_EQ(world.deliver(platform::kEventKeyUp, 1, 0), platform::stand_in::Delivery::passed);
    EXPECT_EQ(tap_calls_seen, 2);

    EXPECT_EQ(world.disable_tap(tap, -2), platform::stand_in::Delivery::passed);
    EXPECT_EQ(tap_calls_seen, 3);
    EXPECT_FALSE(world.taps()[0].enabled);
    EXPECT_EQ(world.deliver(platform::kEventKeyDown, 1, 0), platform::stand_in::Delivery::passed);

    EXPECT_EQ(world.live_objects(), 2U);
    EXPECT_EQ(world.live_tap(), tap);
    world.remove_from_main_run_loop(source);
    world.release(source);
    std::thread([&] { world.release(tap); }).join();
    EXPECT_EQ(world.live_objects(), 0U);
    EXPECT_EQ(world.live_tap(), nullptr);
    const auto info = world.taps()[0];
    EXPECT_EQ(info.made_by, std::this_thread::get_id());
    ASSERT_TRUE(info.released_by);
    EXPECT_NE(*info.released_by, std::this_thread::get_id());
    EXPECT_FALSE(info.source_on_main_run_loop);

    world.set_tap_creation_fails(true);
    EXPECT_EQ(world.create_tap(platform::TapLocation::hid, platform::TapPlacement::head_insert,
                               platform::TapOptions::active_filter, mask, swallow_hardware, &world),
              nullptr);
    EXPECT_EQ(world.tap_calls().create_tap, 2);
}

TEST(WorldLog, KeepsTheLines) {
    World world;
    world.write("one");
    world.write("two");
    EXPECT_EQ(world.log_lines(), (std::vector<std::string>{"one", "two"}));
}

}  // namespace

namespace {

using platform::stand_in::PostedEvent;

TEST(WorldEvents, CountsReferencesAndKillsAnExtraRelease) {
    World world;
    auto* source = world.create_event_source(platform::EventSourceState::combined_session);
    world.retain(source);
    auto* event = world.create_keyboard_event(source, 58, true);
    EXPECT_EQ(event->flags, platform::stand_in::kDefaultSourceFlags);
    world.release(source);
    EXPECT_EQ(world.live_sources(), 1U);
    world.release(source);
    EXPECT_EQ(world.live_sources(), 0U);
    EXPECT_EQ(world.live_events(), 1U);
    world.release(event);
    EXPECT_EQ(world.live_events(), 0U);
    EXPECT_DEATH(world.release(event), "released more often than made");
    EXPECT_DEATH(world.release(source), "released more often than made and retained");
}

// Every call that takes an event, an event source or an input source refuses one released
// already, and the calls on made events refuse one the world did not make.
TEST(WorldEvents, EveryCallOnAReleasedObjectIsFatal) {
    using Call = std::function<void(World&, platform::Event*)>;
    const std::vector<std::pair<Call, const char*>> event_calls = {
        {[](World& w, platform::Event* e) { w.post(platform::TapLocation::hid, e); },
         "post of an event after its last release"},
        {[](World& w, platform::Event* e) { (void)w.flags(e); },
         "flags of an event after its last release"},
        {[](World& w, platform::Event* e) { w.set_flags(e, 1); },
         "set_flags of an event after its last release"},
        {[](World& w, platform::Event* e) {
             w.set_integer_field(e, platform::EventField::source_user_data, 100);
         },
         "set_integer_field of an event after its last release"},
        {[](World& w, platform::Event* e) { (void)w.location(e); },
         "location of an event after its last release"},
        {[](World& w, platform::Event* e) {
             (void)w.integer_field(e, platform::EventField::source_user_data);
         },
         "integer_field of an event after its last release"},
        {[](World& w, platform::Event* e) { w.release(e); }, "released more often than made"},
    };
    for (const auto& [call, message] : event_calls) {
        World world;
        auto* event = world.create_keyboard_event(nullptr, 1, true);
        call(world, event);  // live: accepted
        if (world.live_events() == 1U) {
            world.release(event);
        }
        EXPECT_DEATH(call(world, event), message);
    }
    World world;
    platform::Event foreign{platform::kEventKeyDown, 1, 0};
    EXPECT_DEATH(world.post(platform::TapLocation::hid, &foreign),
                 "post of an event the world did not make");
    EXPECT_EQ(world.integer_field(&foreign, platform::EventField::source_state_id), 1);

    auto* source = world.create_event_source(platform::EventSourceState::hid_system);
    world.release(source);
    EXPECT_DEATH(world.retain(source), "retained after its last release");
    EXPECT_DEATH((void)world.create_keyboard_event(source, 1, true), "made from a released source");

    world.set_input_source(platform::stand_in::InputSourceSlot::keyboard,
                           platform::stand_in::InputSourceSpec{u"id", nullptr});
    auto* input = world.copy_current_keyboard();
    world.release(input);
    EXPECT_DEATH((void)world.id(input), "id of an input source after its last release");
    EXPECT_DEATH((void)world.layout_data(input),
                 "layout_data of an input source after its last release");
    EXPECT_DEATH(world.release(input), "released more often than copied");
}

// The allocator would hand a released event's memory to the next one made; the world keeps it
// a while, so a stale pointer is still told apart from the new event, which the stale release
// leaves alone.
TEST(WorldEvents, AStalePointerIsNotTakenForANewerObject) {
    World world;
    auto* stale = world.create_keyboard_event(nullptr, 1, true);
    const auto first = stale->generation;
    world.release(stale);
    auto* fresh = world.create_keyboard_event(nullptr, 2, true);
    EXPECT_NE(fresh, stale);
    EXPECT_EQ(fresh->generation, first + 1);
    EXPECT_DEATH(world.release(stale), "released more often than made");
    EXPECT_DEATH(world.post(platform::TapLocation::hid, stale), "after its last release");
    EXPECT_EQ(world.live_events(), 1U);
    world.post(platform::TapLocation::hid, fresh);
    EXPECT_EQ(world.journal().back().key_code, 2U);

    // Far more releases than the world keeps: the oldest go back to the allocator.
    for (std::size_t i = 0; i < 2 * platform::stand_in::kReleasedKept; ++i) {
        world.release(world.create_keyboard_event(nullptr, 3, false));
    }
    world.release(fresh);
    EXPECT_EQ(world.live_events(), 0U);
    EXPECT_EQ(world.events_made(), 2 + 2 * platform::stand_in::kReleasedKept);
}

TEST(WorldEvents, CreationFailsOnRequest) {
    World world;
    world.set_event_creation_fails(true);
    EXPECT_EQ(world.create_keyboard_event(nullptr, 1, true), nullptr);
    EXPECT_EQ(world.create_event(nullptr), nullptr);
    EXPECT_EQ(world.create_mouse_event(nullptr, 5, {}, 0), nullptr);
    EXPECT_EQ(world.create_scroll_wheel_event(nullptr, platform::ScrollUnit::pixel, 2, 1, 1, 0),
              nullptr);
    world.set_source_creation_fails(true);
    EXPECT_EQ(world.create_event_source(platform::EventSourceState::hid_system), nullptr);
    EXPECT_EQ(world.events_made() + world.sources_made(), 0U);
}

// The journal keeps the newest posts; the held keys follow every post, beyond the journal too.
TEST(WorldEvents, JournalsPostsAndTracksKeysLeftDown) {
    World world;
    std::vector<PostedEvent> observed;
    world.set_post_observer([&](const PostedEvent& posted) {
        observed.push_back(posted);
        (void)world.journal();  // no lock of the world is held
    });
    const auto post = [&](std::uint16_t code, bool down) {
        auto* event = world.create_keyboard_event(nullptr, code, down);
        world.set_integer_field(event, platform::EventField::source_user_data, 100);
        world.post(platform::TapLocation::hid, event);
        world.release(event);
    };
    post(58, true);
    post(0, true);
    for (std::size_t i = 0; i < platform::stand_in::kJournalLimit; ++i) {
        post(7, i % 2 == 0);
    }
    post(0, false);
    EXPECT_EQ(world.keys_down(), (std::set<std::uint16_t>{58}));
    EXPECT_EQ(world.posted(), platform::stand_in::kJournalLimit + 3);
    const auto journal = world.journal();
    ASSERT_EQ(journal.size(), platform::stand_in::kJournalLimit);
    EXPECT_EQ(journal.back(), (PostedEvent{platform::kEventKeyUp, 0, false, 0, false, 100,
                                           platform::TapLocation::hid}));
    EXPECT_EQ(observed.size(), world.posted());
    EXPECT_EQ(world.live_events(), 0U);
}

TEST(WorldLayouts, TranslatesIntoTheRoomAndReportsTheWholeLength) {
    World world;
    auto layout = std::make_shared<platform::KeyLayout>(platform::stand_in::us_layout());
    layout->units[10] = u"abcdef";
    world.set_input_source(platform::stand_in::InputSourceSlot::keyboard_layout,
                           platform::stand_in::InputSourceSpec{u"id", layout});
    EXPECT_EQ(world.copy_current_keyboard(), nullptr);
    auto* source = world.copy_current_keyboard_layout();
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(world.id(source), std::u16string_view(u"id"));
    const auto* data = world.layout_data(source);
    std::array<char16_t, 4> units{};
    std::size_t length = 0;
    std::uint32_t dead = 0;
    EXPECT_EQ(
        world.translate(data, 10, 3, 0, world.keyboard_type(), 0, &dead, 4, &length, units.data()),
        0);
    EXPECT_EQ(length, 6U);
    EXPECT_EQ(std::u16string(units.begin(), units.end()), u"abcd");
    EXPECT_EQ(world.translate(data, 0, 3, 0, 0, 0, &dead, 4, &length, units.data()), 0);
    EXPECT_EQ(length, 1U);
    EXPECT_EQ(units[0], u'a');
    EXPECT_EQ(world.translations(), 2U);
    EXPECT_EQ(world.live_input_sources(), 1U);
    world.release(source);
    EXPECT_EQ(world.live_input_sources(), 0U);
    EXPECT_EQ(world.double_click_interval(), std::nullopt);
}

}  // namespace
