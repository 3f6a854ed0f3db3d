// Switching native privacy mode on and off over a stand-in world: the blackout with the saved
// tables loaded back sample for sample, the no-op switches, every switch-on failure undone,
// switch-off after an unplug, and a switch asked for from another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "native_privacy_mode_test_support.hpp"

namespace native_privacy_mode_test {
namespace {

using platform::stand_in::LoadRefusal;
using Switch = NativeFixture;

TEST_F(Switch, OnDarkensEveryDisplayAndOffLoadsEachItsOwnTableBack) {
    world().add(custom_display(1));
    world().add(custom_display(2, 32));
    ASSERT_TRUE(mode.set_privacy_mode(true));
    EXPECT_TRUE(mode.active());
    EXPECT_TRUE(zero(1));
    EXPECT_TRUE(zero(2));
    EXPECT_EQ(world().table(2)->samples(), 32U);
    const auto taps = world().taps();
    ASSERT_EQ(taps.size(), 1U);
    EXPECT_EQ(taps[0].location, platform::TapLocation::hid);
    EXPECT_EQ(taps[0].placement, platform::TapPlacement::head_insert);
    EXPECT_EQ(taps[0].options, platform::TapOptions::active_filter);
    EXPECT_EQ(taps[0].mask, 0x0E400CFEU);
    EXPECT_EQ(taps[0].callback, &MyEventTapCallback);
    EXPECT_EQ(taps[0].user_info, &mode);
    EXPECT_TRUE(taps[0].enabled);
    EXPECT_TRUE(taps[0].source_on_main_run_loop);
    EXPECT_EQ(world().reconfiguration_callbacks(), 1U);
    EXPECT_EQ(mode.saved_gamma().size(), 2U);

    ASSERT_TRUE(mode.set_privacy_mode(false));
    EXPECT_EQ(world().table(1), custom_table(1, 16));
    EXPECT_EQ(world().table(2), custom_table(2, 32));
    expect_off();
    EXPECT_TRUE(world().taps()[0].released);
    EXPECT_EQ(new_lines(), Lines{});
}

TEST_F(Switch, ToTheStateInForceIsTrueWithoutAPlatformCall) {
    world().add(custom_display(1));
    EXPECT_TRUE(mode.set_privacy_mode(false));
    EXPECT_EQ(world().display_calls().total(), 0);
    EXPECT_EQ(world().tap_calls().total(), 0);

    ASSERT_TRUE(mode.set_privacy_mode(true));
    const auto displays = world().display_calls().total();
    const auto taps = world().tap_calls().total();
    EXPECT_TRUE(mode.set_privacy_mode(true));
    EXPECT_EQ(world().display_calls().total(), displays);
    EXPECT_EQ(world().tap_calls().total(), taps);
    EXPECT_EQ(fw.queue.pending(), 0U);
}

TEST_F(Switch, OnWithNoDisplayOnlineBlocksInput) {
    ASSERT_TRUE(mode.set_privacy_mode(true));
    EXPECT_TRUE(mode.active());
    EXPECT_EQ(world().live_objects(), 2U);
    EXPECT_EQ(world().reconfiguration_callbacks(), 1U);
    EXPECT_TRUE(mode.set_privacy_mode(false));
    expect_off();
}

struct OnFailure {
    const char* name;
    void (*second)(DisplaySpec&);  // how display 2 differs
    bool tap_fails;
    Lines lines;
    int profile_resets;
};

TEST_F(Switch, EveryFailureToSwitchOnIsUndone) {
    const std::vector<OnFailure> cases = {
        {"no UUID",
         [](DisplaySpec& d) { d.uuid = ""; },
         false,
         {"MacSetPrivacyMode: Failed to get UUID for display 2, privacy mode requires all "
          "displays"},
         0},
        {"zero table refused",
         [](DisplaySpec& d) { d.refusal = LoadRefusal::zero_tables; },
         false,
         {"MacSetPrivacyMode: Failed to blackout display (ID: 2, UUID: UUID-2, error: 1001)",
          "MacSetPrivacyMode: Failed to blackout all displays (1/2 succeeded)"},
         0},
        {"capacity 0",
         [](DisplaySpec& d) { d.capacity = 0; },
         false,
         {"MacSetPrivacyMode: Display 2 (UUID: UUID-2) has zero gamma table capacity, not "
          "supported",
          "MacSetPrivacyMode: Failed to blackout all displays (1/2 succeeded)"},
         0},
        {"read error",
         [](DisplaySpec& d) { d.read_error = 1004; },
         false,
         {"MacSetPrivacyMode: Failed to get gamma table for display 2 (UUID: UUID-2)",
          "MacSetPrivacyMode: Failed to blackout all displays (1/2 succeeded)"},
         0},
        {"no tap",
         [](DisplaySpec&) {},
         true,
         {"MacSetPrivacyMode: Failed to create CGEventTap; input blocking not enabled."},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::StandInFrameworks own;
        native_privacy_mode::NativePrivacyMode m{own.frameworks};
        own.world.add(custom_display(1));
        auto second = custom_display(2);
        c.second(second);
        const auto second_table = *second.current;
        own.world.add(second);
        own.world.set_tap_creation_fails(c.tap_fails);

        EXPECT_FALSE(m.set_privacy_mode(true));
        EXPECT_EQ(own.world.log_lines(), c.lines);
        EXPECT_EQ(own.world.table(1), custom_table(1, 16));
        EXPECT_EQ(own.world.table(2), second_table);
        EXPECT_EQ(own.world.display_calls().restore_color_profiles, c.profile_resets);
        EXPECT_FALSE(m.active());
        EXPECT_EQ(own.world.live_objects(), 0U);
        EXPECT_EQ(own.world.reconfiguration_callbacks(), 0U);
        EXPECT_TRUE(m.saved_gamma().empty());
        if (c.tap_fails) {
            EXPECT_EQ(own.world.display_calls().total(), 0);
        }
    }
}

TEST_F(Switch, AFailedUndoFallsBackToTheProfiles) {
    auto first = custom_display(1);
    first.refusal = LoadRefusal::other_tables;  // darkens, then refuses its table back
    world().add(first);
    auto second = custom_display(2);
    second.refusal = LoadRefusal::zero_tables;
    world().add(second);
    EXPECT_FALSE(mode.set_privacy_mode(true));
    EXPECT_EQ(new_lines(),
              (Lines{"MacSetPrivacyMode: Failed to blackout display (ID: 2, UUID: UUID-2, error: "
                     "1001)",
                     "MacSetPrivacyMode: Failed to blackout all displays (1/2 succeeded)",
                     "Failed to restore gamma for display (ID: 1, UUID: UUID-1, error: 1001)",
                     "Some displays failed to restore gamma during cleanup, using "
                     "CGDisplayRestoreColorSyncSettings as fallback"}));
    EXPECT_EQ(world().table(1), platform::stand_in::own_curve(1, 16));
    expect_off();
}

// Display 2 darkens, then refuses its table back, so the profile reset runs; display 1's own
// table, which loaded back before that reset, is loaded once more after it.
TEST_F(Switch, AFailedSwitchOnKeepsATableTheUserSet) {
    struct Case {
        const char* name;
        void (*third)(DisplaySpec&);
        Lines lines;
    };
    const std::vector<Case> cases = {
        {"zero table refused",
         [](DisplaySpec& d) { d.refusal = LoadRefusal::zero_tables; },
         {"MacSetPrivacyMode: Failed to blackout display (ID: 3, UUID: UUID-3, error: 1001)",
          "MacSetPrivacyMode: Failed to blackout all displays (2/3 succeeded)",
          "Failed to restore gamma for display (ID: 2, UUID: UUID-2, error: 1001)",
          "Some displays failed to restore gamma during cleanup, using "
          "CGDisplayRestoreColorSyncSettings as fallback"}},
        {"no UUID",
         [](DisplaySpec& d) { d.uuid = ""; },
         {"MacSetPrivacyMode: Failed to get UUID for display 3, privacy mode requires all "
          "displays",
          "Failed to restore gamma for display (ID: 2, UUID: UUID-2, error: 1001)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::StandInFrameworks own;
        native_privacy_mode::NativePrivacyMode m{own.frameworks};
        own.world.add(custom_display(1));
        auto second = custom_display(2);
        second.refusal = LoadRefusal::other_tables;
        own.world.add(second);
        auto third = custom_display(3);
        c.third(third);
        own.world.add(third);

        EXPECT_FALSE(m.set_privacy_mode(true));
        EXPECT_EQ(own.world.log_lines(), c.lines);
        EXPECT_EQ(own.world.display_calls().restore_color_profiles, 1);
        EXPECT_EQ(own.world.table(1), custom_table(1, 16));
        EXPECT_EQ(own.world.table(2), platform::stand_in::own_curve(2, 16));
        EXPECT_EQ(own.world.table(3), custom_table(3, 16));
        EXPECT_FALSE(m.active());
        EXPECT_EQ(own.world.live_objects(), 0U);
        EXPECT_TRUE(m.saved_gamma().empty());
    }
}

TEST_F(Switch, OffAfterAnUnplugRestoresTheOthers) {
    world().add(custom_display(1));
    world().add(custom_display(2));
    ASSERT_TRUE(mode.set_privacy_mode(true));
    world().remove(2);
    EXPECT_TRUE(mode.set_privacy_mode(false));
    EXPECT_EQ(new_lines(),
              Lines{"Display with UUID UUID-2 no longer online, skipping gamma restore"});
    EXPECT_EQ(world().table(1), custom_table(1, 16));
    expect_off();
}

TEST_F(Switch, OffThatCannotLoadATableBackReportsItAfterTheProfileReset) {
    world().add(custom_display(1));
    ASSERT_TRUE(mode.set_privacy_mode(true));
    world().set_refusal(1, LoadRefusal::always, 1006);
    EXPECT_FALSE(mode.set_privacy_mode(false));
    EXPECT_EQ(new_lines(),
              Lines{"Failed to restore gamma for display (ID: 1, UUID: UUID-1, error: 1006)"});
    EXPECT_EQ(world().display_calls().restore_color_profiles, 1);
    EXPECT_FALSE(zero(1));  // the profile reset lit it
    expect_off();
}

TEST_F(Switch, ASwitchFromAnotherThreadRunsOnTheMainThread) {
    world().add(custom_display(1));
    for (const bool on : {true, false}) {
        std::atomic<bool> done = false;
        bool result = false;
        std::thread caller([&] {
            result = mode.set_privacy_mode(on);
            done = true;
        });
        while (!done) {
            fw.queue.run_ready();
            std::this_thread::yield();
        }
        caller.join();
        EXPECT_TRUE(result);
        EXPECT_EQ(mode.active(), on);
    }
    const auto tap = world().taps().at(0);
    EXPECT_EQ(tap.made_by, fw.main_thread);
    EXPECT_EQ(tap.released_by, fw.main_thread);
    EXPECT_EQ(world().table(1), custom_table(1, 16));
}

}  // namespace
}  // namespace native_privacy_mode_test
