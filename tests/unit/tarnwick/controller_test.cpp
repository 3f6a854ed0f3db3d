// The privacy-mode controller over a fake native switch: the implementation chosen at first
// use from the option, the switch-off of the Close path, and switching implementations.
#include "privacy_mode/controller.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace tarnwick::privacy_mode;

// Runs the controller with a fake native switch that records each requested state and an option
// reader that records each key it is asked for. A test sets the option value, builds a controller
// from a creator registry, and compares the recorded calls with what the controller returned. The
// callables capture this fixture, so a controller must not outlive it. The fake switch reports
// success for on and off alike, so a refusal seen here comes from the ownership check and not from
// the native side.
struct ControllerFixture : ::testing::Test {
    std::vector<bool> native_calls;
    std::vector<std::string> option_reads;
    std::string option_value;

    NativeSwitch native() {
        return [this](bool on) {
            native_calls.push_back(on);
            return true;
        };
    }
    PrivacyModeController::OptionReader option() {
        return [this](std::string_view key) {
            option_reads.emplace_back(key);
            return option_value;
        };
    }
    // The extra creator passes on the key it receives, so impl_key() tells its product from the
    // default one.
    CreatorRegistry two_keys() {
        auto creators = default_creators(native());
        creators.emplace("privacy_mode_impl_test", [this](const std::string& key) {
            return create_privacy_mode_impl(key, native());
        });
        return creators;
    }
    // The pointer is only good while c keeps that implementation; fetch it again after a switch.
    static PrivacyMode* held(PrivacyModeController& c) {
        PrivacyMode* mode = nullptr;
        c.with_privacy_mode([&](PrivacyMode* m) { mode = m; });
        return mode;
    }
};

TEST_F(ControllerFixture, TheOptionPicksTheImplementationOrTheDefault) {
    for (const auto* value : {"privacy_mode_impl_macos", "privacy_mode_impl_macos ", "",
                              "privacy_mode_impl_test", "PRIVACY_MODE_IMPL_MACOS"}) {
        SCOPED_TRACE(value);
        option_value = value;
        // Cleared for each value, so the count below covers a single controller.
        option_reads.clear();
        PrivacyModeController c(two_keys(), option());
        auto* mode = held(c);
        ASSERT_NE(mode, nullptr);
        EXPECT_EQ(mode->impl_key(), "privacy_mode_impl_macos");
        (void)c.turn_off_privacy_mode(0, 1);
        // One read for two uses: the switch-off does not consult the option again.
        EXPECT_EQ(option_reads, std::vector<std::string>{"privacy-mode-impl-key"});
    }
}

TEST_F(ControllerFixture, CloseSwitchesOffWithoutAnOwner) {
    PrivacyModeController c(default_creators(native()), option());
    const auto result = c.turn_off_privacy_mode(0, 1);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->ok());
    // Nothing was switched on before, yet the off request still reaches the native switch.
    EXPECT_EQ(native_calls, std::vector<bool>{false});
    EXPECT_EQ(held(c)->owner_conn_id(), 0);
}

TEST_F(ControllerFixture, CloseOfAnotherOwnersPrivacyModeStillSwitchesIt) {
    PrivacyModeController c(default_creators(native()), option());
    c.with_privacy_mode([](PrivacyMode* m) { EXPECT_TRUE(m->turn_on(7).ok()); });
    // Leaves only the calls made by the switch-offs below.
    native_calls.clear();
    // Connection 5 is not owner 7, so it gets an error and no native call. Connection 0 is let
    // through although 7 is the owner, and the owner then becomes 0.
    const auto refused = c.turn_off_privacy_mode(5, 1);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->error().text,
              "Failed to turn off privacy mode that belongs to someone else.");
    EXPECT_TRUE(native_calls.empty());
    EXPECT_TRUE(c.turn_off_privacy_mode(0, 1)->ok());
    EXPECT_EQ(native_calls, std::vector<bool>{false});
    EXPECT_EQ(held(c)->owner_conn_id(), 0);
}

TEST_F(ControllerFixture, NoImplementationMeansNoAnswer) {
    PrivacyModeController c(CreatorRegistry{}, option());
    // An empty result, unlike the refusal of a foreign owner, which is a result holding an error.
    EXPECT_FALSE(c.turn_off_privacy_mode(0, 1));
    c.switch_privacy_mode_impl("privacy_mode_impl_macos");
    EXPECT_EQ(held(c), nullptr);
    EXPECT_TRUE(native_calls.empty());
}

TEST_F(ControllerFixture, SwitchingImplementations) {
    PrivacyModeController c(two_keys(), option());
    c.with_privacy_mode([](PrivacyMode* m) { EXPECT_TRUE(m->turn_on(3).ok()); });
    native_calls.clear();
    // Kept to tell by address whether the implementation was replaced; it is read through only
    // before the real switch below.
    auto* first = held(c);

    c.switch_privacy_mode_impl("privacy_mode_impl_macos");  // the one held: kept with its owner
    EXPECT_EQ(held(c), first);
    EXPECT_EQ(first->owner_conn_id(), 3);
    c.switch_privacy_mode_impl("privacy_mode_impl_macos ");  // no creator: nothing changes
    c.switch_privacy_mode_impl("bogus");
    EXPECT_EQ(held(c), first);
    EXPECT_TRUE(native_calls.empty());

    c.switch_privacy_mode_impl("privacy_mode_impl_test");
    auto* second = held(c);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->impl_key(), "privacy_mode_impl_test");
    // Owner 3 is not carried over to the new implementation.
    EXPECT_EQ(second->owner_conn_id(), 0);
    EXPECT_EQ(native_calls, std::vector<bool>{false});  // the old one's switch-off, once
}

}  // namespace
