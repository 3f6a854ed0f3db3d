// The release of held keys on frameworks of the test's own: which keys are due on the manual
// clock, what each kind of held key posts and logs, the map emptied before a key-up is posted,
// and the once-only release at exit.
#include "key_release/key_release.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/log.hpp"
#include "platform/stand_in/world.hpp"
#include "support/stand_in_frameworks.hpp"

namespace {

using namespace std::chrono_literals;
using platform::stand_in::PostedEvent;
using tarnwick::key_release::KeyRelease;
using tarnwick::key_release::PressedKey;

constexpr auto kTarget = "libtarnwick::server::input_service";

struct KeyReleaseTest : ::testing::Test {
    platform::log::ScopedCapture capture;
    test_support::StandInFrameworks fw;
    tavro::GuardedTavro tavro{{}, tavro::TavroState(fw.frameworks)};
    tavro::SynthPoster synth{fw.world};
    KeyRelease service{fw.frameworks, [this]() -> tavro::GuardedTavro& { return tavro; }, synth};

    // Releases what is due and runs the queued key-ups.
    void release(bool at_exit = false) {
        service.release_stuck_keys(at_exit);
        fw.queue.run_ready();
    }
    std::vector<std::uint16_t> key_ups() {
        std::vector<std::uint16_t> codes;
        for (const auto& posted : fw.world.journal()) {
            EXPECT_EQ(posted.type, platform::kEventKeyUp);
            EXPECT_EQ(posted.user_data, 100);
            codes.push_back(posted.key_code);
        }
        return codes;
    }
    // The service's own lines.
    std::vector<std::string> lines() {
        std::vector<std::string> messages;
        for (const auto& record : capture->records()) {
            if (record.target == kTarget) {
                messages.push_back(record.message);
            }
        }
        return messages;
    }
};

TEST_F(KeyReleaseTest, ReleasesKeysHeldForSixMinutes) {
    service.set_key_down(PressedKey::code(1), true);
    fw.clock.advance(359'999ms);
    release();
    EXPECT_EQ(service.keys_down().size(), 1U);
    EXPECT_TRUE(key_ups().empty());

    fw.clock.advance(1ms);
    release();
    EXPECT_TRUE(service.keys_down().empty());
    EXPECT_EQ(key_ups(), (std::vector<std::uint16_t>{58}));
    EXPECT_EQ(lines(), (std::vector<std::string>{"Fixed Alt timeout"}));
    EXPECT_EQ(fw.world.live_events(), 0U);
}

TEST_F(KeyReleaseTest, KeepsAFuturePressButReleasesEverythingAtExit) {
    fw.clock.advance(10min);
    service.set_key_down(PressedKey::code(1), true);
    service.set_key_down(PressedKey::code(31), true);
    fw.clock.set(fw.clock.now() - 7min);  // the clock reads before the presses
    release();
    EXPECT_EQ(service.keys_down().size(), 2U);
    release(true);
    EXPECT_TRUE(service.keys_down().empty());
    auto ups = key_ups();
    std::sort(ups.begin(), ups.end());
    EXPECT_EQ(ups, (std::vector<std::uint16_t>{48, 58}));
}

TEST_F(KeyReleaseTest, PressingAgainRefreshesThePressTime) {
    service.set_key_down(PressedKey::code(2), true);
    fw.clock.advance(5min);
    service.set_key_down(PressedKey::code(2), true);
    fw.clock.advance(5min);
    release();
    ASSERT_EQ(service.keys_down().size(), 1U);
    EXPECT_TRUE(key_ups().empty());
    service.set_key_down(PressedKey::code(2), false);
    EXPECT_TRUE(service.keys_down().empty());
    // Equal keys need equal tags and payloads.
    service.set_key_down(PressedKey::code(7), true);
    service.set_key_down(PressedKey::raw({0, 7}), true);
    service.set_key_down(PressedKey::raw({4, 7}), true);
    EXPECT_EQ(service.keys_down().size(), 3U);
}

TEST_F(KeyReleaseTest, EachHeldCodePostsItsKeyUp) {
    struct Case {
        std::uint64_t code;
        std::optional<std::uint16_t> key_up;  // none: nothing posted
        const char* line;                     // null: no line
    };
    const Case cases[] = {
        {1, 58, "Fixed Alt timeout"},
        {45, 58, "Fixed Alt timeout"},
        {31, 48, "Fixed Tab timeout"},
        {75, 61, "Fixed RightAlt timeout"},
        {43, 0xFFFF, "Fixed Cancel timeout"},
        {0, std::nullopt, nullptr},
        {76, std::nullopt, nullptr},
        {9998, std::nullopt, nullptr},
        {9999, 0xFFFF, "Fixed Layout('\\0') timeout"},
        {10096, 0, "Fixed Layout('a') timeout"},
        {(std::uint64_t{1} << 32) + 10096, 0, "Fixed Layout('a') timeout"},
        {9999 + 0xD800, 0xFFFF, "Fixed Layout('\\0') timeout"},
        {9999 + 0x110000, 0xFFFF, "Fixed Layout('\\0') timeout"},
        {9999 + 0x1F600, 0xFFFF, "Fixed Layout('\U0001F600') timeout"},
    };
    for (const auto& c : cases) {
        capture->clear();
        const auto before = fw.world.posted();
        service.set_key_down(PressedKey::code(c.code), true);
        release(true);
        const auto journal = fw.world.journal();
        if (c.key_up) {
            ASSERT_EQ(fw.world.posted(), before + 1) << c.code;
            EXPECT_EQ(journal.back(), (PostedEvent{platform::kEventKeyUp, *c.key_up, false, 0, true,
                                                   100, platform::TapLocation::hid}))
                << c.code;
        } else {
            EXPECT_EQ(fw.world.posted(), before) << c.code;
        }
        EXPECT_EQ(lines(), c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{})
            << c.code;
    }
    EXPECT_EQ(fw.world.live_events(), 0U);
    EXPECT_EQ(fw.world.live_sources(), 1U);  // the synthesis state's own
}

TEST_F(KeyReleaseTest, TheLineIsWrittenEvenWhenNothingCanBePosted) {
    fw.world.set_event_creation_fails(true);
    service.set_key_down(PressedKey::code(1), true);
    release(true);
    EXPECT_EQ(fw.world.posted(), 0U);
    EXPECT_EQ(lines(), (std::vector<std::string>{"Fixed Alt timeout"}));
}

TEST_F(KeyReleaseTest, RawKeysGoToTheSecondSynthesizer) {
    service.set_key_down(PressedKey::raw({4, 7}), true);
    release(true);
    EXPECT_EQ(fw.world.posted(), 0U);  // its tap location is -1
    EXPECT_TRUE(lines().empty());

    tavro::SynthPoster posting(fw.world, 0);
    KeyRelease other{fw.frameworks, [this]() -> tavro::GuardedTavro& { return tavro; }, posting};
    other.set_key_down(PressedKey::raw({4, 7}), true);
    other.release_stuck_keys(true);
    fw.queue.run_ready();
    ASSERT_EQ(fw.world.journal().size(), 1U);
    EXPECT_EQ(fw.world.journal()[0].key_code, 7);
    EXPECT_FALSE(fw.world.journal()[0].down);
}

TEST_F(KeyReleaseTest, AReleasedKeyLeavesTheMapBeforeItsKeyUpIsPosted) {
    std::vector<std::size_t> held_at_post;
    fw.world.set_post_observer(
        [&](const PostedEvent&) { held_at_post.push_back(service.keys_down().size()); });
    service.set_key_down(PressedKey::code(1), true);
    service.set_key_down(PressedKey::code(10096), true);
    service.release_stuck_keys(true);
    EXPECT_TRUE(service.keys_down().empty());
    EXPECT_TRUE(fw.world.journal().empty());  // queued, not yet run
    fw.queue.run_ready();
    EXPECT_EQ(held_at_post, (std::vector<std::size_t>{0, 0}));
}

TEST_F(KeyReleaseTest, TheReleaseAtExitRunsOnceAndWaitsForItsKeyUps) {
    fw.world.set_input_source(
        platform::stand_in::InputSourceSlot::keyboard,
        platform::stand_in::InputSourceSpec{
            u"us", std::make_shared<platform::KeyLayout>(platform::stand_in::us_layout())});
    service.set_key_down(PressedKey::code(1), true);
    service.set_key_down(PressedKey::code(10096), true);
    service.fix_key_down_timeout_at_exit();
    EXPECT_EQ(fw.world.posted(), 2U);  // before it returned, on the main thread
    EXPECT_TRUE(fw.world.keys_down().empty());
    EXPECT_EQ(capture->count("fix_key_down_timeout_at_exit"), 1U);
    EXPECT_EQ(lines().back(), "fix_key_down_timeout_at_exit");

    service.set_key_down(PressedKey::code(1), true);
    service.fix_key_down_timeout_at_exit();
    fw.queue.run_ready();
    EXPECT_EQ(fw.world.posted(), 2U);
    EXPECT_EQ(service.keys_down().size(), 1U);
    EXPECT_EQ(capture->count("fix_key_down_timeout_at_exit"), 1U);
}

// Off the main thread the release waits behind its key-ups, which the main thread runs.
TEST_F(KeyReleaseTest, TwoThreadsAtExitReleaseOnce) {
    service.set_key_down(PressedKey::code(1), true);
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&] {
            service.fix_key_down_timeout_at_exit();
            ++finished;
        });
    }
    while (finished < 2) {
        fw.queue.run_ready();
        std::this_thread::yield();
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(key_ups(), (std::vector<std::uint16_t>{58}));
    EXPECT_EQ(capture->count("fix_key_down_timeout_at_exit"), 1U);
    EXPECT_EQ(capture->count("Fixed Alt timeout"), 1U);
}

TEST(ControlKeyMap, HoldsSeventyFiveCodes) {
    using tavro::InputKey;
    using tavro::NamedKey;
    EXPECT_EQ(tarnwick::key_release::control_key(0), std::nullopt);
    EXPECT_EQ(tarnwick::key_release::control_key(1), InputKey{NamedKey::Alt});
    EXPECT_EQ(tarnwick::key_release::control_key(4), InputKey{NamedKey::Control});
    EXPECT_EQ(tarnwick::key_release::control_key(30), InputKey{NamedKey::Space});
    EXPECT_EQ(tarnwick::key_release::control_key(33), InputKey{NamedKey::Numpad0});
    EXPECT_EQ(tarnwick::key_release::control_key(42), InputKey{NamedKey::Numpad9});
    EXPECT_EQ(tarnwick::key_release::control_key(45), InputKey{NamedKey::Alt});
    EXPECT_EQ(tarnwick::key_release::control_key(46), InputKey{NamedKey::Pause});
    EXPECT_EQ(tarnwick::key_release::control_key(61), InputKey{NamedKey::Separator});
    EXPECT_EQ(tarnwick::key_release::control_key(62), InputKey{NamedKey::Scroll});
    EXPECT_EQ(tarnwick::key_release::control_key(75), InputKey{NamedKey::RightAlt});
    EXPECT_EQ(tarnwick::key_release::control_key(76), std::nullopt);
    // No code for these.
    for (std::uint32_t code = 1; code <= 75; ++code) {
        const auto key = tarnwick::key_release::control_key(code);
        ASSERT_TRUE(key.has_value()) << code;
        for (const auto none : {NamedKey::Command, NamedKey::Super, NamedKey::Windows,
                                NamedKey::VolumeUp, NamedKey::VolumeDown, NamedKey::Mute}) {
            EXPECT_NE(*key, InputKey{none}) << code;
        }
    }
}

}  // namespace
