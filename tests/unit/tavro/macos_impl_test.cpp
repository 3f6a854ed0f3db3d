// Key codes of symbolic keys and characters, the keyboard-layout map with its cache, the
// construction of the state and the posting of the product's key events, over a stand-in world.
#include "tavro/tavro.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "tavro_test_support.hpp"

namespace {

using tavro::InputKey;
using tavro::LayoutKey;
using tavro::NamedKey;
using tavro::RawKey;
using tavro::TavroState;
using tavro_test::InputSourceSlot;
using tavro_test::InputSourceSpec;
using tavro_test::layout_with;
using tavro_test::TavroFixture;
using tavro_test::us;

using KeyCodes = TavroFixture;

TEST_F(KeyCodes, EveryNamedKeyHasItsCode) {
    // Several names share one code: Alt and Option are both 58, Command, Meta, Super and Windows
    // are all 55, and Clear and NumLock are both 71. A code therefore cannot be turned back into
    // one name.
    const std::pair<NamedKey, tavro::KeyCode> cases[] = {
        {NamedKey::Alt, 58},          {NamedKey::Backspace, 51},   {NamedKey::CapsLock, 57},
        {NamedKey::Command, 55},      {NamedKey::Control, 59},     {NamedKey::Delete, 117},
        {NamedKey::DownArrow, 125},   {NamedKey::End, 119},        {NamedKey::Escape, 53},
        {NamedKey::F1, 122},          {NamedKey::F10, 109},        {NamedKey::F11, 103},
        {NamedKey::F12, 111},         {NamedKey::F2, 120},         {NamedKey::F3, 99},
        {NamedKey::F4, 118},          {NamedKey::F5, 96},          {NamedKey::F6, 97},
        {NamedKey::F7, 98},           {NamedKey::F8, 100},         {NamedKey::F9, 101},
        {NamedKey::Home, 115},        {NamedKey::LeftArrow, 123},  {NamedKey::Meta, 55},
        {NamedKey::Option, 58},       {NamedKey::PageDown, 121},   {NamedKey::PageUp, 116},
        {NamedKey::Return, 36},       {NamedKey::RightArrow, 124}, {NamedKey::Shift, 56},
        {NamedKey::Space, 49},        {NamedKey::Super, 55},       {NamedKey::Tab, 48},
        {NamedKey::UpArrow, 126},     {NamedKey::Windows, 55},     {NamedKey::Numpad0, 82},
        {NamedKey::Numpad1, 83},      {NamedKey::Numpad2, 84},     {NamedKey::Numpad3, 85},
        {NamedKey::Numpad4, 86},      {NamedKey::Numpad5, 87},     {NamedKey::Numpad6, 88},
        {NamedKey::Numpad7, 89},      {NamedKey::Numpad8, 91},     {NamedKey::Numpad9, 92},
        {NamedKey::Cancel, 0xFFFF},   {NamedKey::Clear, 71},       {NamedKey::Pause, 0xFFFF},
        {NamedKey::Kana, 0xFFFF},     {NamedKey::Hangul, 0xFFFF},  {NamedKey::Junja, 0xFFFF},
        {NamedKey::Final, 0xFFFF},    {NamedKey::Hanja, 0xFFFF},   {NamedKey::Kanji, 0xFFFF},
        {NamedKey::Convert, 0xFFFF},  {NamedKey::Select, 0xFFFF},  {NamedKey::Print, 0xFFFF},
        {NamedKey::Execute, 0xFFFF},  {NamedKey::Snapshot, 105},   {NamedKey::Insert, 0xFFFF},
        {NamedKey::Help, 114},        {NamedKey::Sleep, 0xFFFF},   {NamedKey::Separator, 0xFFFF},
        {NamedKey::VolumeUp, 72},     {NamedKey::VolumeDown, 73},  {NamedKey::Mute, 74},
        {NamedKey::Scroll, 0xFFFF},   {NamedKey::NumLock, 71},     {NamedKey::RWin, 54},
        {NamedKey::Apps, 0xFFFF},     {NamedKey::Multiply, 67},    {NamedKey::Add, 69},
        {NamedKey::Subtract, 78},     {NamedKey::Decimal, 65},     {NamedKey::Divide, 75},
        {NamedKey::Equals, 81},       {NamedKey::NumpadEnter, 76}, {NamedKey::RightShift, 60},
        {NamedKey::RightControl, 62}, {NamedKey::RightAlt, 61},
    };
    // A named key added to the enum without a row here stops the build, as long as kNamedKeyCount
    // grows with the enum.
    static_assert(std::size(cases) == tavro::kNamedKeyCount);
    TavroState state(fw.frameworks);
    for (const auto& [key, code] : cases) {
        EXPECT_EQ(state.key_to_keycode(InputKey{key}), code) << tavro::key_name(key);
    }
    // Layout keys take the character path. The digit 7 has the fixed code 26, whatever layout is
    // selected.
    EXPECT_EQ(state.key_to_keycode(InputKey{LayoutKey{U'7'}}), 26);
    EXPECT_EQ(state.key_to_keycode(InputKey{LayoutKey{U'a'}}), 0);
    // No range check on a raw code.
    EXPECT_EQ(state.key_to_keycode(InputKey{RawKey{300}}), 300);
    // This is also the value that named keys without a code give, so the result alone does not
    // tell the two apart.
    EXPECT_EQ(state.key_to_keycode(InputKey{RawKey{0xFFFF}}), 0xFFFF);
}

TEST(AnsiTable, HoldsItsFortySevenCharactersAndNothingElse) {
    // The characters stand in code point order and codes[i] belongs to characters[i]: index 0 is
    // the apostrophe with 39, index 12 is the digit 7 with 26, index 21 is the letter a with 0,
    // and the last is z with 6.
    const std::u32string characters = U"',-./0123456789;=[\\]`abcdefghijklmnopqrstuvwxyz";
    const tavro::KeyCode codes[] = {39, 43, 27, 47, 44, 29, 18, 19, 20, 21, 23, 22, 26, 28, 25, 41,
                                    24, 33, 42, 30, 50, 0,  11, 8,  2,  14, 3,  5,  4,  34, 38, 40,
                                    37, 46, 45, 31, 35, 12, 15, 1,  17, 32, 9,  13, 7,  16, 6};
    // Both sizes are asserted before the loop, which indexes codes by a position in characters and
    // would read past a shorter array.
    ASSERT_EQ(characters.size(), 47U);
    ASSERT_EQ(std::size(codes), 47U);
    for (std::size_t i = 0; i < characters.size(); ++i) {
        EXPECT_EQ(tavro::ansi_char_to_keycode(characters[i]), codes[i]) << i;
    }
    // The loop above found a code for each of the 47 characters, so a total of 47 leaves no room
    // for another one below 0x200. The comparison is with kNoKeyCode and not with zero, because 0
    // is the real code of the letter a.
    std::size_t with_code = 0;
    for (char32_t c = 0; c < 0x200; ++c) {
        with_code += tavro::ansi_char_to_keycode(c) != tavro::kNoKeyCode ? 1 : 0;
    }
    EXPECT_EQ(with_code, 47U);
    // The edges of the table and beyond it.
    EXPECT_EQ(tavro::ansi_char_to_keycode(38), tavro::kNoKeyCode);
    // 39 and 122 are the code points of the apostrophe and of z, the lowest and highest characters
    // in the table. That the apostrophe's key code is 39 as well is a coincidence.
    EXPECT_EQ(tavro::ansi_char_to_keycode(39), 39);
    EXPECT_EQ(tavro::ansi_char_to_keycode(122), 6);
    EXPECT_EQ(tavro::ansi_char_to_keycode(123), tavro::kNoKeyCode);
    EXPECT_EQ(tavro::ansi_char_to_keycode(U'A'), tavro::kNoKeyCode);
    EXPECT_EQ(tavro::ansi_char_to_keycode(0x10FFFF), tavro::kNoKeyCode);
}

using CharToKeycode = TavroFixture;

// A layout on which every key types something other than the US layout.
std::shared_ptr<const platform::KeyLayout> moved_layout() {
    // Keys 0 and 12 trade the letters a and q, and the keys of the digits 7 and 0 type x and y.
    // For the letter a the two sources of an answer can thus be told apart: this layout gives 12,
    // the fixed table 0.
    return layout_with({{0, u"q"}, {12, u"a"}, {26, u"x"}, {29, u"y"}});
}

TEST_F(CharToKeycode, DigitsAndFourSignsNeverConsultTheLayout) {
    select_keyboard(u"moved", moved_layout());
    TavroState state(fw.frameworks);
    for (const char32_t c : std::u32string(U"0123456789-=./")) {
        EXPECT_EQ(state.char_to_keycode(c), tavro::ansi_char_to_keycode(c));
    }
    // Equal codes alone would prove little, since a character the layout lacks falls back to the
    // same table. Zero translations, an empty cache and no log line show that the layout was never
    // read.
    EXPECT_EQ(world().translations(), 0U);
    EXPECT_TRUE(state.layout_cache().empty());
    EXPECT_FALSE(capture->contains("Create keyboard map for moved"));
}

TEST_F(CharToKeycode, FollowsTheCurrentLayout) {
    struct Case {
        const char* name;
        std::shared_ptr<const platform::KeyLayout> layout;
        char32_t c;
        tavro::KeyCode code;
    };
    // In the row "moved y" key 16 types nothing, so y is found only on the fixed table. In "past
    // the room" the first four units are the well-formed text wxyz, and key 120 beats the lower US
    // key of w. In "no room for the pair" the cut after four units leaves half a surrogate pair,
    // so key 10 maps nothing and the letter a stays on key 0.
    const Case cases[] = {
        {"us a", us(), U'a', 0},
        {"us ;", us(), U';', 41},
        {"moved a", moved_layout(), U'a', 12},
        {"moved q", moved_layout(), U'q', 0},
        // Only keys pressed without modifiers are mapped; the fixed table has no capitals.
        {"us A", us(), U'A', 0xFFFF},
        // Not on the layout, but on the fixed table.
        {"moved y", layout_with({{16, u""}}), U'y', 16},
        {"not anywhere", us(), U'\u00e9', 0xFFFF},
        {"beyond the BMP", layout_with({{10, u"\U0001F600"}}), U'\U0001F600', 10},
        // Two keys with one character: the higher key code wins.
        {"two keys", layout_with({{5, u"a"}, {90, u"a"}}), U'a', 90},
        // The first character of a longer result.
        {"longer", layout_with({{10, u"\u00e7x"}}), U'\u00e7', 10},
        // Text that is not UTF-16 maps nothing.
        {"lone surrogate", layout_with({{10, std::u16string(1, 0xDC00)}}), 0xDC00, 0xFFFF},
        // Only the room of four units is read, whatever length is reported: the fifth unit
        // would make the text ill-formed.
        {"past the room", layout_with({{120, u"wxyz" + std::u16string(1, 0xD800)}}), U'w', 120},
        {"no room for the pair", layout_with({{10, u"abc\U0001F600"}}), U'a', 0},
    };
    for (const auto& c : cases) {
        TavroFixture::select_keyboard(u"layout", c.layout);
        // The source id is the same for each row, so a state shared between rows would answer from
        // the map cached for the first one.
        TavroState state(fw.frameworks);
        EXPECT_EQ(state.char_to_keycode(c.c), c.code) << c.name;
        // Holds for found and missing characters alike: a lookup keeps no input source alive.
        EXPECT_EQ(world().live_input_sources(), 0U) << c.name;
    }
}

TEST_F(CharToKeycode, FallsBackToTheFixedTableWithoutAUsableSource) {
    // The letter k is one byte in UTF-8, so these ids take 255 and 254 bytes, one past the limit
    // and just within it. The row with 128 accented letters has fewer units but takes 256 bytes,
    // which shows that bytes are counted and not units.
    const std::u16string too_long(255, u'k');
    const std::u16string longest(254, u'k');
    struct Case {
        const char* name;
        std::optional<InputSourceSpec> spec;
        tavro::KeyCode for_a;  // the moved layout says 12, the fixed table 0
    };
    // A source with a good layout still goes unused when its id is missing, too long or not
    // well-formed UTF-16. The map would be cached under that id.
    const Case cases[] = {
        {"no source", std::nullopt, 0},
        {"no layout data", InputSourceSpec{u"moved", nullptr}, 0},
        {"no id", InputSourceSpec{std::nullopt, moved_layout()}, 0},
        {"id too long", InputSourceSpec{too_long, moved_layout()}, 0},
        {"id of 254 bytes", InputSourceSpec{longest, moved_layout()}, 12},
        {"two-byte id too long", InputSourceSpec{std::u16string(128, u'\u00e9'), moved_layout()},
         0},
        {"lone surrogate in id", InputSourceSpec{u"ab" + std::u16string(1, 0xD800), moved_layout()},
         0},
        {"emoji id", InputSourceSpec{u"\U0001F600", moved_layout()}, 12},
    };
    for (const auto& c : cases) {
        select(InputSourceSlot::keyboard, c.spec);
        TavroState state(fw.frameworks);
        EXPECT_EQ(state.char_to_keycode(U'a'), c.for_a) << c.name;
        EXPECT_EQ(world().live_input_sources(), 0U) << c.name;
    }
}

TEST_F(CharToKeycode, PassesOverSourcesWithoutLayoutAndReleasesThem) {
    // The first slot has a source without layout data and the second has no source, so the 12
    // below can come only from the third. The fixed table would give 0.
    select(InputSourceSlot::keyboard, InputSourceSpec{u"no layout", nullptr});
    select(InputSourceSlot::keyboard_layout, std::nullopt);
    select(InputSourceSlot::ascii_capable_layout, InputSourceSpec{u"ascii", moved_layout()});
    TavroState state(fw.frameworks);
    EXPECT_EQ(state.char_to_keycode(U'a'), 12);
    // This includes the source that was passed over, not just the one whose layout was used.
    EXPECT_EQ(world().live_input_sources(), 0U);
    EXPECT_TRUE(state.layout_cache().contains("ascii"));
    EXPECT_FALSE(state.layout_cache().contains("no layout"));
}

TEST_F(CharToKeycode, BuildsEachLayoutMapOncePerId) {
    select_keyboard(u"com.example.us", us());
    TavroState state(fw.frameworks);
    EXPECT_EQ(state.char_to_keycode(U'a'), 0);
    EXPECT_EQ(state.char_to_keycode(U'z'), 6);
    EXPECT_EQ(state.char_to_keycode(U'A'), 0xFFFF);
    // One map costs 128 translations. Three lookups still cost only those, although the last
    // character is not in the map: a miss does not build it again.
    EXPECT_EQ(world().translations(), 128U);
    EXPECT_EQ(capture->count("Create keyboard map for com.example.us"), 1U);

    // A new id is a new map, even when its layout is the same; the old map stays.
    select_keyboard(u"com.example.moved", moved_layout());
    EXPECT_EQ(state.char_to_keycode(U'a'), 12);
    // Two maps of 128 translations each.
    EXPECT_EQ(world().translations(), 256U);
    EXPECT_EQ(capture->count("Create keyboard map for com.example.moved"), 1U);
    // A cached id keeps its first map whatever its layout now is.
    select_keyboard(u"com.example.us", moved_layout());
    // The selected layout would give 12. An answer of 0, with the translation count still at 256,
    // shows that no map was built.
    EXPECT_EQ(state.char_to_keycode(U'a'), 0);
    EXPECT_EQ(world().translations(), 256U);
    EXPECT_EQ(state.layout_cache().size(), 2U);
    const auto records = capture->records();
    // Calling front on an empty vector is undefined, so the test has to stop here if nothing was
    // logged.
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.front().target, "tavro::macos::macos_impl");
    EXPECT_EQ(records.front().level, platform::log::Level::info);
}

using TavroNew = TavroFixture;

TEST_F(TavroNew, ReadsTheDoubleClickIntervalAndMakesItsSource) {
    struct Case {
        std::optional<double> seconds;
        std::uint32_t ms;
        const char* line;  // null: no line
    };
    // Seconds become milliseconds, 0.25 giving 250. A missing, zero, negative or NaN value keeps
    // the default of 500 and logs nothing. A huge or infinite one stops at 4294967295, the largest
    // 32-bit unsigned number. The tiny positive value is 0.0001 ms and drops to 0, not to the
    // default.
    const Case cases[] = {
        {std::nullopt, 500, nullptr},
        {0.25, 250, "double click interval: 250ms"},
        {0.0, 500, nullptr},
        {-1.0, 500, nullptr},
        {std::numeric_limits<double>::quiet_NaN(), 500, nullptr},
        {1e12, 4294967295U, "double click interval: 4294967295ms"},
        {std::numeric_limits<double>::infinity(), 4294967295U,
         "double click interval: 4294967295ms"},
        {0.0000001, 0, "double click interval: 0ms"},
    };
    for (const auto& c : cases) {
        // The interval is read and logged while the state is constructed, so old lines must go
        // before that.
        capture->clear();
        world().set_double_click_interval(c.seconds);
        TavroState state(fw.frameworks);
        EXPECT_EQ(state.double_click_interval_ms(), c.ms);
        // The whole list is compared, so an extra line fails the row as well as a missing one.
        EXPECT_EQ(capture->messages(),
                  c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{});
        ASSERT_NE(state.event_source(), nullptr);
        EXPECT_EQ(state.event_flags(), 0U);
        EXPECT_FALSE(state.ignore_flags());
        EXPECT_TRUE(state.layout_cache().empty());
    }
    // Each state ends with its turn of the loop and must take its event source with it.
    EXPECT_EQ(world().live_sources(), 0U);
}

TEST_F(TavroNew, HasNoSourceWhenItCannotBeMade) {
    // The failure is switched on before the state exists because the constructor makes the source.
    // Key codes need no source, so the lookup still answers 58.
    world().set_source_creation_fails(true);
    TavroState state(fw.frameworks);
    EXPECT_EQ(state.event_source(), nullptr);
    EXPECT_EQ(state.key_to_keycode(InputKey{NamedKey::Alt}), 58);
}

using PostKeyEvent = TavroFixture;

TEST_F(PostKeyEvent, SetsFlagsMarksPostsAtTheHidTapAndReleases) {
    struct Case {
        platform::EventFlags flags;
        bool ignore;
        tavro::KeyCode code;
        bool flags_set;
    };
    // The event keeps its own flags in two cases: when ignore is set, whatever the flags are, and
    // when the flags are 0 and the code is 103, the F11 key. For the codes 0 and 0xFFFF even zero
    // flags are written, and 0x100 is written for 103 too.
    const Case cases[] = {
        {0x20000, false, 0, true}, {0, false, 0, true},       {0, false, 103, false},
        {0x100, false, 103, true}, {0x20000, true, 0, false}, {0, true, 103, false},
        {0, false, 0xFFFF, true},
    };
    auto* source = world().create_event_source(platform::EventSourceState::combined_session);
    // Events made from a source with these flags start with 0x1234. An event left alone can thus
    // be told from one whose flags were set to 0.
    world().set_source_flags(0x1234);
    auto* flagged = world().create_event_source(platform::EventSourceState::combined_session);
    for (const auto& c : cases) {
        auto* event = world().create_keyboard_event(flagged, c.code, false);
        // The call takes the event over and releases it, so this test releases only its sources.
        tavro::post_key_event(world(), c.flags, c.ignore, event, c.code);
        // The journal's record is examined because the event itself is gone by now.
        const auto posted = world().journal().back();
        EXPECT_EQ(posted.flags_set, c.flags_set) << c.flags << " " << c.code;
        EXPECT_EQ(posted.flags, c.flags_set ? c.flags : 0x1234) << c.flags << " " << c.code;
        EXPECT_EQ(posted.user_data, 100);
        EXPECT_EQ(posted.location, platform::TapLocation::hid);
        EXPECT_EQ(posted.key_code, c.code);
        EXPECT_FALSE(posted.down);
        EXPECT_EQ(world().live_events(), 0U);
    }
    world().release(source);
    world().release(flagged);
    EXPECT_EQ(world().posted(), std::size(cases));
}

}  // namespace
