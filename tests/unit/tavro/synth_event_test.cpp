// The second synthesizer over a stand-in world: which events convert and into what, the key-up
// flag masks, the source released in every case, and posting only at a set tap location.
#include "tavro/synth_event.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "tavro_test_support.hpp"

namespace {

using tavro::PlatformKeyCode;
using tavro::SynthEvent;
using tavro::SynthEventKind;
using tavro::SynthKey;
using tavro_test::TavroFixture;

constexpr platform::EventFlags kSourceFlags = 0xFFFFFFFF;

struct SynthFixture : TavroFixture {
    // With the 32 low bits all set, a masked event shows the mask itself, such as 0x7F0100, while
    // an unmasked one keeps 0xFFFFFFFF.
    SynthFixture() { world().set_source_flags(kSourceFlags); }

    // Converts with a fresh source, which must be gone afterwards whatever the outcome.
    platform::Event* convert(const SynthEvent& event) {
        auto* source = world().create_event_source(platform::EventSourceState::hid_system);
        // The conversion releases the source itself, so a release here would be a second one.
        auto* made = tavro::synth_event_to_cgevent(world(), event, source);
        EXPECT_EQ(world().live_sources(), 0U);
        return made;
    }
    // The caller owns a converted event and gives it up here. The count of zero also shows that
    // the conversion left no other event behind.
    void done(platform::Event* event) {
        world().release(event);
        EXPECT_EQ(world().live_events(), 0U);
    }
};

SynthEvent button(bool down, tavro::SynthButton which) {
    SynthEvent e;
    e.kind = down ? SynthEventKind::button_down : SynthEventKind::button_up;
    e.button = which;
    return e;
}

SynthEvent wheel(std::int64_t dx, std::int64_t dy) {
    SynthEvent e;
    e.kind = SynthEventKind::wheel;
    e.delta_x = dx;
    e.delta_y = dy;
    return e;
}

// Kind 4 is the one that converts; tests pass 3 or 5 to get a key that is refused.
SynthEvent mac_key(bool down, std::uint16_t code, std::uint16_t kind = 4) {
    return SynthEvent::key_event(down, SynthKey::with_platform(PlatformKeyCode{kind, code}));
}

using SynthKeys = SynthFixture;

TEST_F(SynthKeys, KeyEventsConvertAndOnlyKeyUpsAreMasked) {
    struct Case {
        const char* name;
        SynthEvent event;
        std::optional<tavro::KeyCode> code;  // none: no event
        bool flags_set;
        platform::EventFlags flags;
    };
    // The mask depends on the key code: F5 keeps 0x7F0100, Help loses the bit 0x400000 and keeps
    // 0x3F0100, the arrows lose 0x200000 and keep 0x5F0100. The letter a is not masked. 145 is
    // masked but 146 is not, which marks the upper edge. The code variant keeps only the low 16
    // bits, so 0x12345 becomes 0x2345.
    const Case cases[] = {
        {"down F5", mac_key(true, 96), 96, false, kSourceFlags},
        {"up F5", mac_key(false, 96), 96, true, 0x7F0100},
        {"up Help", mac_key(false, 114), 114, true, 0x3F0100},
        {"up left arrow", mac_key(false, 123), 123, true, 0x5F0100},
        {"up up arrow", mac_key(false, 126), 126, true, 0x5F0100},
        {"up a", mac_key(false, 0), 0, false, kSourceFlags},
        {"up 145", mac_key(false, 145), 145, true, 0x7F0100},
        {"up 146", mac_key(false, 146), 146, false, kSourceFlags},
        {"up 0xFFFF", mac_key(false, 0xFFFF), 0xFFFF, false, kSourceFlags},
        {"kind 3", mac_key(false, 96, 3), std::nullopt, false, 0},
        {"kind 5", mac_key(true, 0, 5), std::nullopt, false, 0},
        {"variant 145", SynthEvent::key_event(true, SynthKey::with_code(0x12345)), 0x2345, false,
         kSourceFlags},
        {"variant 0", SynthEvent::key_event(true, SynthKey::symbolic(0)), 58, false, kSourceFlags},
        {"variant 5", SynthEvent::key_event(false, SynthKey::symbolic(5)), 62, false, kSourceFlags},
        {"variant 22", SynthEvent::key_event(true, SynthKey::symbolic(22)), std::nullopt, false, 0},
        {"variant 144", SynthEvent::key_event(true, SynthKey::symbolic(144)), std::nullopt, false,
         0},
    };
    for (const auto& c : cases) {
        auto* event = convert(c.event);
        if (!c.code) {
            EXPECT_EQ(event, nullptr) << c.name;
            continue;
        }
        // The event is dereferenced below, so a null one has to end the test here.
        ASSERT_NE(event, nullptr) << c.name;
        EXPECT_EQ(event->key_code, *c.code) << c.name;
        EXPECT_EQ(event->down, c.event.kind == SynthEventKind::key_down) << c.name;
        EXPECT_EQ(event->flags_set, c.flags_set) << c.name;
        EXPECT_EQ(event->flags, c.flags) << c.name;
        done(event);
    }
}

TEST(SynthKeyCodes, SixSymbolicKeysAndTheCodeVariant) {
    // The index is the variant number. These are the codes of Alt, RightAlt, Backspace, CapsLock,
    // Control and RightControl, in that order.
    const std::optional<tavro::KeyCode> first[] = {58, 61, 51, 57, 59, 62};
    for (std::uint16_t v = 0; v < 6; ++v) {
        EXPECT_EQ(tavro::synth_key_to_keycode(SynthKey::symbolic(v)), first[v]) << v;
    }
    // The loop stops before 145, the variant that carries a code of its own.
    for (std::uint16_t v = 6; v < 145; ++v) {
        EXPECT_EQ(tavro::synth_key_to_keycode(SynthKey::symbolic(v)), std::nullopt) << v;
    }
    // The upper 16 bits are dropped, leaving 0x24, which is Return.
    EXPECT_EQ(tavro::synth_key_to_keycode(SynthKey::with_code(0xFFFF0024)), 0x24);
}

using SynthPointer = SynthFixture;

TEST_F(SynthPointer, ButtonsTakeThePointerPosition) {
    // A fraction and a negative coordinate show that the position is neither rounded nor clipped
    // at zero.
    world().set_pointer({12.5, -3});
    struct Case {
        SynthEvent event;
        std::optional<std::uint32_t> type;
    };
    // Types 1 to 4 are left down, left up, right down and right up. Buttons other than 0 and 1
    // give no event.
    const Case cases[] = {
        {button(true, 0), 1},  {button(false, 0), 2},           {button(true, 1), 3},
        {button(false, 1), 4}, {button(true, 2), std::nullopt}, {button(false, 255), std::nullopt},
    };
    for (const auto& c : cases) {
        auto* event = convert(c.event);
        if (!c.type) {
            EXPECT_EQ(event, nullptr);
            continue;
        }
        ASSERT_NE(event, nullptr);
        EXPECT_EQ(event->type, *c.type);
        EXPECT_EQ(event->location, (platform::Point{12.5, -3}));
        // This field stays 0 for the right button as well; the type alone tells the buttons apart.
        EXPECT_EQ(event->button, 0U);
        done(event);
    }
}

TEST_F(SynthPointer, NoPointerPositionNoButtonEvent) {
    auto* source = world().create_event_source(platform::EventSourceState::combined_session);
    // The source for the call already exists, so what fails is reading the pointer position, which
    // needs a source of its own. The given source must be released all the same.
    world().set_source_creation_fails(true);
    EXPECT_EQ(tavro::synth_event_to_cgevent(world(), button(true, 0), source), nullptr);
    EXPECT_EQ(world().live_sources(), 0U);
    EXPECT_EQ(world().live_events(), 0U);
}

TEST_F(SynthPointer, MovesGoWhereTheyAreSent) {
    SynthEvent move;
    move.kind = SynthEventKind::pointer_move;
    move.x = 100.25;
    move.y = 2000;
    auto* event = convert(move);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->type, platform::kEventMouseMoved);
    EXPECT_EQ(event->location, (platform::Point{100.25, 2000}));
    done(event);
}

TEST_F(SynthPointer, WheelDeltasMustFitThirtyTwoBits) {
    constexpr std::int64_t max = std::numeric_limits<std::int32_t>::max();
    constexpr std::int64_t min = std::numeric_limits<std::int32_t>::min();
    struct Case {
        std::int64_t dx;
        std::int64_t dy;
        bool made;
    };
    // One delta out of range refuses the whole event instead of being wrapped or clamped:
    // 2147483647 passes, 2147483648 does not. The sums are made in 64 bits and cannot overflow.
    const Case cases[] = {
        {3, -4, true},       {max, min, true},    {min, max, true},    {0, max + 1, false},
        {max + 1, 0, false}, {0, min - 1, false}, {min - 1, 0, false},
    };
    for (const auto& c : cases) {
        auto* event = convert(wheel(c.dx, c.dy));
        if (!c.made) {
            EXPECT_EQ(event, nullptr) << c.dx << " " << c.dy;
            continue;
        }
        ASSERT_NE(event, nullptr);
        EXPECT_EQ(event->units, platform::ScrollUnit::pixel);
        // For dx 3 and dy -4 the wheels are -4, 3 and an unused 0.
        EXPECT_EQ(event->wheel_count, 2U);
        // The vertical wheel first.
        EXPECT_EQ(event->wheels, (std::array<std::int32_t, 3>{static_cast<std::int32_t>(c.dy),
                                                              static_cast<std::int32_t>(c.dx), 0}));
        done(event);
    }
}

TEST_F(SynthPointer, FailedCreationGivesNoneAndStillReleasesTheSource) {
    // Only event creation fails, so convert can still make its source. The key-up of code 96 is in
    // the list because its flags would be masked, which must not touch a null event.
    world().set_event_creation_fails(true);
    SynthEvent move;
    move.kind = SynthEventKind::pointer_move;
    for (const auto& event :
         {mac_key(true, 1), mac_key(false, 96), button(true, 0), move, wheel(1, 1)}) {
        EXPECT_EQ(convert(event), nullptr);
    }
    EXPECT_EQ(world().live_events(), 0U);
    // Called directly because convert always passes a source it has made.
    EXPECT_EQ(tavro::synth_event_to_cgevent(world(), mac_key(true, 1), nullptr), nullptr);
}

using SynthPosting = SynthFixture;

TEST_F(SynthPosting, NothingIsConvertedWithoutATapLocation) {
    auto* source = world().create_event_source(platform::EventSourceState::combined_session);
    {
        // A tap location of -1 means that nothing is posted. The poster owns the source, and the
        // inner block ends its life before the counts are read.
        tavro::SynthPoster poster(world(), -1, source);
        poster.post_synth_event(mac_key(false, 7));
        poster.post_synth_event(mac_key(true, 7));
    }
    EXPECT_EQ(world().events_made(), 0U);
    EXPECT_EQ(world().posted(), 0U);
    EXPECT_EQ(world().live_sources(), 0U);
    EXPECT_TRUE(capture->messages().empty());
}

TEST_F(SynthPosting, PostsAtItsTapLocationAndKeepsItsSource) {
    auto* source = world().create_event_source(platform::EventSourceState::combined_session);
    {
        tavro::SynthPoster poster(world(), 1, source);
        poster.post_synth_event(mac_key(true, 7));
        poster.post_synth_event(mac_key(false, 7));
        poster.post_synth_event(mac_key(false, 7, 3));  // does not convert: dropped
        // Converting an event releases the source it is given, yet the poster's own must last from
        // one event to the next.
        EXPECT_EQ(world().live_sources(), 1U);
    }
    const auto journal = world().journal();
    ASSERT_EQ(journal.size(), 2U);
    EXPECT_EQ(journal[0].location, platform::TapLocation::session);
    EXPECT_TRUE(journal[0].down);
    EXPECT_FALSE(journal[1].down);
    EXPECT_EQ(journal[1].key_code, 7);
    // The down and the up of key 7 cancel out, so the world has no key left held.
    EXPECT_TRUE(world().keys_down().empty());
    EXPECT_EQ(world().live_sources(), 0U);
    EXPECT_EQ(world().live_events(), 0U);
    EXPECT_TRUE(capture->messages().empty());
}

}  // namespace
