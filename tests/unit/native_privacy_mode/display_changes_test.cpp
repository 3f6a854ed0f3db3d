// Display changes while privacy mode is on: each reconfiguration flag's branch, the deferred
// shutdown when a new display cannot be darkened, and the blackout monitor's chain.
#include <gtest/gtest.h>

#include <functional>

#include "native_privacy_mode_test_support.hpp"

namespace native_privacy_mode_test {
namespace {

using namespace std::chrono_literals;
using platform::stand_in::LoadRefusal;

constexpr std::uint32_t kAdd = platform::kDisplayAddFlag;
constexpr std::uint32_t kRemove = platform::kDisplayRemoveFlag;
constexpr std::uint32_t kSetMode = platform::kDisplaySetModeFlag;
constexpr std::uint32_t kBegin = platform::kDisplayBeginConfigurationFlag;

// Displays 1 and 2 are present before switching on, so their tables are already saved and dark
// when a test body starts. Display 3 is thus new wherever a test adds it.
struct DisplayChanges : NativeFixture {
    void SetUp() override {
        world().add(custom_display(1));
        world().add(custom_display(2));
        ASSERT_TRUE(mode.set_privacy_mode(true));
    }
};

const std::string kAdded3 = "Display 3 added during privacy mode, applying blackout";

// One callback and its expected outcome. `lines` is the complete log expected; when empty, the
// callback must ignore the change, which also means no display calls, no monitor and nothing
// queued.
struct FlagCase {
    const char* name;
    std::function<void(platform::stand_in::World&)> change;  // before the callback runs
    platform::DisplayId display;
    std::uint32_t flags;
    Lines lines;
    bool shutdown;
};

TEST(DisplayChangeFlags, EachBranchLogsAndActs) {
    // The spec is captured by value because the returned function runs later, in the loop over the
    // cases.
    const auto plug = [](DisplaySpec spec) {
        return [spec](platform::stand_in::World& w) { w.add(spec); };
    };
    // Four variants of display 3, each spoiled in one respect, so that each reaches a different
    // failure message and shutdown reason.
    auto no_uuid = custom_display(3);
    no_uuid.uuid = "";
    auto no_capacity = custom_display(3, 0);
    auto unreadable = custom_display(3);
    unreadable.read_error = 1004;
    auto refusing = custom_display(3);
    refusing.refusal = LoadRefusal::zero_tables;
    // The combined flags pin down precedence: add with remove acts as a plain add, while the begin
    // bit suppresses even an add.
    const std::vector<FlagCase> cases = {
        {"added new",
         plug(custom_display(3)),
         3,
         kAdd,
         {kAdded3, "Starting blackout monitor: after new display added"},
         false},
        {"added with remove bit",
         plug(custom_display(3)),
         3,
         kAdd | kRemove,
         {kAdded3, "Starting blackout monitor: after new display added"},
         false},
        {"added without UUID",
         plug(no_uuid),
         3,
         kAdd,
         {kAdded3, "Failed to get UUID for newly added display 3, exiting privacy mode",
          "Privacy mode shutdown requested: Failed to get UUID for newly added display"},
         true},
        {"added with capacity 0",
         plug(no_capacity),
         3,
         kAdd,
         {kAdded3,
          "DisplayReconfigurationCallback: Display 3 (UUID: UUID-3) has zero gamma table "
          "capacity, exiting privacy mode",
          "Privacy mode shutdown requested: Newly added display has zero gamma table capacity"},
         true},
        {"added unreadable",
         plug(unreadable),
         3,
         kAdd,
         {kAdded3,
          "DisplayReconfigurationCallback: Failed to get gamma table for display 3 (UUID: "
          "UUID-3), exiting privacy mode",
          "Privacy mode shutdown requested: Failed to get gamma table for newly added display"},
         true},
        {"added refusing zeros",
         plug(refusing),
         3,
         kAdd,
         {kAdded3, "ApplyBlackoutToDisplay: Failed to set gamma for display 3 (error 1001)",
          "DisplayReconfigurationCallback: Failed to blackout display 3 (UUID: UUID-3), exiting "
          "privacy mode",
          "Privacy mode shutdown requested: Failed to blackout newly added display"},
         true},
        {"removed",
         [](auto& w) { w.remove(2); },
         2,
         kRemove,
         {"Display 2 removed during privacy mode",
          "Starting blackout monitor: after display removal"},
         false},
        {"mode set",
         [](auto&) {},
         1,
         kSetMode,
         {"Display 1 mode changed during privacy mode, reapplying blackout",
          "Starting blackout monitor: after display mode change"},
         false},
        {"begin bit", plug(custom_display(3)), 3, kBegin | kAdd, {}, false},
        {"no branch bit", [](auto&) {}, 1, 0x2, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh frameworks keep logs, clock and queue of one case out of the next. They are
        // declared before `m`, so they are destroyed after it.
        test_support::StandInFrameworks own;
        native_privacy_mode::NativePrivacyMode m{own.frameworks};
        own.world.add(custom_display(1));
        own.world.add(custom_display(2));
        ASSERT_TRUE(m.set_privacy_mode(true));
        c.change(own.world);
        // Taken after the change and just before the callback, so the comparison below counts the
        // callback's own display calls.
        const auto calls = own.world.display_calls().total();
        own.world.reconfigure(c.display, c.flags);
        // The whole log is compared, so switching privacy mode on must itself have logged nothing.
        EXPECT_EQ(own.world.log_lines(), c.lines);
        if (c.lines.empty()) {
            EXPECT_EQ(own.world.display_calls().total(), calls);
        }
        EXPECT_EQ(m.shutdown_requested(), c.shutdown);
        EXPECT_EQ(m.monitor_running(), !c.shutdown && !c.lines.empty());
        // One block is queued in either acting outcome: the monitor's next tick or the deferred
        // shutdown.
        EXPECT_EQ(own.queue.pending(), c.lines.empty() ? 0U : 1U);
        EXPECT_TRUE(m.active());  // a shutdown waits for the main queue
        // Ten seconds outlast the monitoring period, so the cases without a shutdown also prove
        // that the monitor's end leaves privacy mode on.
        own.run_for(10s);
        EXPECT_EQ(m.active(), !c.shutdown);
        if (c.shutdown) {
            EXPECT_EQ(own.world.log_lines().back(), "Executing deferred privacy mode shutdown");
            EXPECT_EQ(own.world.table(1), custom_table(1, 16));
            EXPECT_EQ(own.world.live_objects(), 0U);
        }
    }
}

// Display 3 has 8 samples where the others have 16, so saving and restoring must follow each
// display's own table size.
TEST_F(DisplayChanges, ANewDisplayIsSavedAndDarkenedAKnownOneKeepsItsSavedTable) {
    world().add(custom_display(3, 8));
    world().reconfigure(3, kAdd);
    EXPECT_TRUE(zero(3));
    EXPECT_EQ(mode.saved_gamma().size(), 3U);

    // Display 2 comes back lit by its profile: its table from before the blackout is kept.
    world().remove(2);
    world().reconfigure(2, kRemove);
    auto again = custom_display(2);
    again.current = platform::stand_in::own_curve(2, 16);
    world().add(again);
    world().reconfigure(2, kAdd);
    EXPECT_TRUE(zero(2));

    ASSERT_TRUE(mode.set_privacy_mode(false));
    EXPECT_EQ(world().table(1), custom_table(1, 16));
    // This would be the profile curve if the second addition had overwritten the saved table.
    EXPECT_EQ(world().table(2), custom_table(2, 16));
    EXPECT_EQ(world().table(3), custom_table(3, 8));
}

// The second failure finds a shutdown already requested and must neither log the request nor queue
// a block again. Running the one block switches the mode off and clears the request.
TEST_F(DisplayChanges, TwoFailingAdditionsGiveOneShutdown) {
    auto no_uuid = custom_display(3);
    no_uuid.uuid = "";
    world().add(no_uuid);
    world().reconfigure(3, kAdd);
    world().reconfigure(3, kAdd);
    const auto lines = world().log_lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "Privacy mode shutdown requested: Failed to get UUID for newly added "
                         "display"),
              1);
    EXPECT_EQ(fw.queue.pending(), 1U);
    EXPECT_EQ(fw.queue.run_ready(), 1U);
    EXPECT_FALSE(mode.active());
    EXPECT_FALSE(mode.shutdown_requested());
    const auto after = world().log_lines();
    EXPECT_EQ(std::count(after.begin(), after.end(), "Executing deferred privacy mode shutdown"),
              1);
}

TEST_F(DisplayChanges, AShutdownQueuedBeforeASwitchOffOnlyClearsItsFlag) {
    auto no_uuid = custom_display(3);
    no_uuid.uuid = "";
    world().add(no_uuid);
    world().reconfigure(3, kAdd);
    ASSERT_TRUE(mode.set_privacy_mode(false));
    // Discards the lines so far, so the next call returns just what the queued block logs.
    new_lines();
    EXPECT_EQ(fw.queue.run_ready(), 1U);
    EXPECT_EQ(new_lines(), Lines{});
    EXPECT_FALSE(mode.shutdown_requested());
}

// The clock time at which the monitor logged the end of its period, with the ticks run one by
// one; the queue never holds more than the one tick of a chain.
std::chrono::nanoseconds run_monitor_until_it_ends(test_support::StandInFrameworks& fw) {
    // Also stops when the queue runs empty without the end line; the callers' checks on time and
    // log then have to catch it.
    while (auto due = fw.queue.next_due()) {
        EXPECT_EQ(fw.queue.pending(), 1U);
        // A tick may already be due in the past; the maximum keeps the clock from going backwards.
        fw.clock.set(std::max(*due, fw.clock.now()));
        fw.queue.run_ready();
        const auto lines = fw.world.log_lines();
        if (!lines.empty() && lines.back() == "Blackout monitoring period ended") {
            break;
        }
    }
    return fw.clock.now();
}

// A second start extends the running period instead of adding a chain. With starts at 0 s and 3 s,
// the end must come from 8 s up to just under 8.2 s, the margin allowing for an end noticed at a
// tick, and it is logged once.
TEST_F(DisplayChanges, TwoMonitorStartsThreeSecondsApartMakeOneChain) {
    const auto first = fw.clock.now();
    world().reconfigure(1, kSetMode);
    fw.run_for(3s);
    EXPECT_TRUE(mode.monitor_running());
    world().reconfigure(1, kSetMode);
    const auto second = fw.clock.now();
    EXPECT_GE(second - first, 3s);
    const auto ended = run_monitor_until_it_ends(fw);
    EXPECT_GE(ended - second, 5s);
    EXPECT_LT(ended - second, 5s + 200ms);
    EXPECT_FALSE(mode.monitor_running());
    EXPECT_EQ(fw.queue.pending(), 0U);
    const auto lines = world().log_lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Blackout monitoring period ended"), 1);
}

// The monitor was started by a change to display 1, yet it must notice that display 2 was lit: it
// watches more than the display that triggered it. Switching off still restores the table saved at
// the start, not the one the system put in.
TEST_F(DisplayChanges, TheMonitorDarkensAgainWhatTheSystemLit) {
    world().reconfigure(1, kSetMode);
    fw.run_for(200ms);
    new_lines();
    world().system_resets_gamma(2);
    EXPECT_FALSE(zero(2));
    fw.run_for(200ms);
    EXPECT_EQ(new_lines(), Lines{"Gamma was restored by system, reapplying blackout"});
    EXPECT_TRUE(zero(1));
    EXPECT_TRUE(zero(2));
    ASSERT_TRUE(mode.set_privacy_mode(false));
    EXPECT_EQ(world().table(2), custom_table(2, 16));
}

// Switching off leaves the old chain's tick in the queue, and by the time it runs the mode is on
// again. Checking only whether the mode is active would keep the old chain alive beside the new
// one, so the tick has to recognise that its session is over. Two blocks pending therefore become
// one, and a single end line is logged.
TEST_F(DisplayChanges, AChainOfAnEarlierSessionEndsWithItsSwitchOff) {
    world().reconfigure(1, kSetMode);
    ASSERT_TRUE(mode.set_privacy_mode(false));
    ASSERT_TRUE(mode.set_privacy_mode(true));
    world().reconfigure(1, kSetMode);
    EXPECT_EQ(fw.queue.pending(), 2U);
    fw.run_for(200ms);
    EXPECT_EQ(fw.queue.pending(), 1U);  // the old chain's tick ended quietly
    fw.run_for(10s);
    const auto lines = world().log_lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Blackout monitoring period ended"), 1);
}

// The leftover tick still runs, but finds the mode off: it logs nothing, not even the end of the
// period, and queues no successor.
TEST_F(DisplayChanges, AChainEndsWhenPrivacyModeIsOff) {
    world().reconfigure(1, kSetMode);
    ASSERT_TRUE(mode.set_privacy_mode(false));
    new_lines();
    fw.run_for(1s);
    EXPECT_EQ(new_lines(), Lines{});
    EXPECT_EQ(fw.queue.pending(), 0U);
    EXPECT_FALSE(mode.monitor_running());
}

}  // namespace
}  // namespace native_privacy_mode_test
