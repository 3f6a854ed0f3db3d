// The input-blocking tap while privacy mode is on: hardware events swallowed, the product's
// marked events and events of other sources passed, and a tap the system disabled enabled
// again.
#include <gtest/gtest.h>

#include "native_privacy_mode_test_support.hpp"

namespace native_privacy_mode_test {
namespace {

using platform::stand_in::Delivery;
using Events = NativeFixture;

TEST_F(Events, HardwareInputIsSwallowedAndMarkedOrOtherEventsPass) {
    ASSERT_TRUE(mode.set_privacy_mode(true));
    struct Case {
        std::uint32_t type;
        std::int64_t source_state;
        std::int64_t user_data;
        Delivery expected;
    };
    for (const auto& c : std::vector<Case>{
             {platform::kEventKeyDown, 1, 0, Delivery::swallowed},
             {platform::kEventKeyUp, 1, 0, Delivery::swallowed},
             {platform::kEventLeftMouseDown, 1, 0, Delivery::swallowed},
             {platform::kEventMouseMoved, 1, 0, Delivery::swallowed},
             {platform::kEventScrollWheel, 1, 0, Delivery::swallowed},
             {platform::kEventOtherMouseDragged, 1, 0, Delivery::swallowed},
             {platform::kEventKeyDown, 1, 100, Delivery::passed},  // the product's own event
             {platform::kEventKeyDown, 1, 99, Delivery::swallowed},
             {platform::kEventKeyDown, 0, 0, Delivery::passed},  // a private source state
             {platform::kEventKeyDown, 2, 0, Delivery::passed},
             {platform::kEventFlagsChanged, 1, 0, Delivery::passed},  // not in the mask
         }) {
        SCOPED_TRACE(testing::Message() << c.type << " " << c.source_state << " " << c.user_data);
        EXPECT_EQ(world().deliver(c.type, c.source_state, c.user_data), c.expected);
    }
    ASSERT_TRUE(mode.set_privacy_mode(false));
    EXPECT_EQ(world().deliver(platform::kEventKeyDown, 1, 0), Delivery::passed);
    EXPECT_EQ(new_lines(), Lines{});
}

TEST_F(Events, ATapDisabledBySystemIsEnabledAgain) {
    ASSERT_TRUE(mode.set_privacy_mode(true));
    auto* tap = world().live_tap();
    ASSERT_NE(tap, nullptr);
    for (const auto& [reason, line] : std::vector<std::pair<std::int32_t, std::string>>{
             {-2, "EventTap was disabled by timeout, re-enabling"},
             {-1, "EventTap was disabled by user input, re-enabling"}}) {
        EXPECT_EQ(world().disable_tap(tap, reason), Delivery::passed);
        EXPECT_EQ(new_lines(), Lines{line});
        EXPECT_TRUE(world().taps()[0].enabled);
        EXPECT_EQ(world().deliver(platform::kEventKeyDown, 1, 0), Delivery::swallowed);
    }
}

TEST_F(Events, ADisabledNoticeWithoutATapOnlyLogs) {
    platform::Event event{platform::kEventTapDisabledByTimeout, 0, 0};
    EXPECT_EQ(MyEventTapCallback(nullptr, platform::kEventTapDisabledByTimeout, &event,
                                 mode.callback_user_info()),
              &event);
    EXPECT_EQ(new_lines(), Lines{"EventTap was disabled by timeout, re-enabling"});
    EXPECT_EQ(world().tap_calls().total(), 0);
}

}  // namespace
}  // namespace native_privacy_mode_test
