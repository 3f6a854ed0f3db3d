// The debug form of keys in log lines.
#include "tavro/input_key.hpp"

#include <gtest/gtest.h>

namespace {

using tavro::InputKey;
using tavro::LayoutKey;
using tavro::NamedKey;
using tavro::RawKey;

// Checks the text that tavro::debug_form gives for an InputKey, and the names that tavro::key_name
// and kInputKeyNames hold. The first test covers the three alternatives a key can carry: a named
// key, a layout character and a raw code. The second looks names up by enumerator and by position.
// The tests share no state and need no order.
TEST(DebugForm, NamesCharactersAndCodes) {
    struct Case {
        InputKey key;
        const char* form;
    };
    // The single quote and the backslash get a backslash, the double quote does not. Control,
    // invisible, private-use and unassigned code points become lower-case hex without leading
    // zeros, so 0x0378 gives 378 in the braces. An accented letter and an emoji stay as they are.
    const Case cases[] = {
        {InputKey{NamedKey::F5}, "F5"},
        {InputKey{NamedKey::Alt}, "Alt"},
        {InputKey{NamedKey::RightAlt}, "RightAlt"},
        {InputKey{LayoutKey{U'a'}}, "Layout('a')"},
        {InputKey{LayoutKey{U'"'}}, "Layout('\"')"},
        {InputKey{LayoutKey{U' '}}, "Layout(' ')"},
        {InputKey{LayoutKey{U'\0'}}, "Layout('\\0')"},
        {InputKey{LayoutKey{U'\t'}}, "Layout('\\t')"},
        {InputKey{LayoutKey{U'\n'}}, "Layout('\\n')"},
        {InputKey{LayoutKey{U'\r'}}, "Layout('\\r')"},
        {InputKey{LayoutKey{U'\''}}, "Layout('\\'')"},
        {InputKey{LayoutKey{U'\\'}}, "Layout('\\\\')"},
        {InputKey{LayoutKey{0x1B}}, "Layout('\\u{1b}')"},
        {InputKey{LayoutKey{0x7F}}, "Layout('\\u{7f}')"},
        {InputKey{LayoutKey{0x9F}}, "Layout('\\u{9f}')"},
        {InputKey{LayoutKey{0x200B}}, "Layout('\\u{200b}')"},
        {InputKey{LayoutKey{0xFEFF}}, "Layout('\\u{feff}')"},
        {InputKey{LayoutKey{0x2028}}, "Layout('\\u{2028}')"},
        {InputKey{LayoutKey{0x2029}}, "Layout('\\u{2029}')"},
        {InputKey{LayoutKey{0xE000}}, "Layout('\\u{e000}')"},
        {InputKey{LayoutKey{0x0378}}, "Layout('\\u{378}')"},
        {InputKey{LayoutKey{0x10FFFF}}, "Layout('\\u{10ffff}')"},
        {InputKey{LayoutKey{U'\u00e9'}}, "Layout('\u00e9')"},
        {InputKey{LayoutKey{U'\U0001F600'}}, "Layout('\U0001F600')"},
        {InputKey{RawKey{300}}, "Raw(300)"},
        {InputKey{RawKey{0}}, "Raw(0)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tavro::debug_form(c.key), c.form);
    }
}

TEST(InputKeyNames, FollowTheDeclarationOrder) {
    EXPECT_EQ(tavro::key_name(NamedKey::F1), "F1");
    EXPECT_EQ(tavro::key_name(NamedKey::F10), "F10");
    EXPECT_EQ(tavro::key_name(NamedKey::F2), "F2");
    EXPECT_EQ(tavro::key_name(NamedKey::Numpad9), "Numpad9");
    EXPECT_EQ(tavro::key_name(NamedKey::Cancel), "Cancel");
    // Layout and raw keys have no NamedKey of their own, so their names are reached through
    // position constants.
    EXPECT_EQ(tavro::kInputKeyNames[tavro::kLayoutKeyPosition], "Layout");
    EXPECT_EQ(tavro::kInputKeyNames[tavro::kRawKeyPosition], "Raw");
}

}  // namespace
