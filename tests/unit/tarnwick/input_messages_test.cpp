// Tests of the keyboard, mouse and display-control payloads and of the key and mouse-button
// identifiers they carry: exact texts, every key and button written and read back, and what
// the readers accept and refuse on the direct path and from held content.
#include <gtest/gtest.h>

#include "nested_test_support.hpp"

namespace {

using namespace nested_test;
using namespace tarnwick::ipc;

// The key names in declaration order, kept apart from the reader's own table.
const char* const key_names[] = {
    "Alt",        "Backspace",    "CapsLock", "Command", "Control",  "Delete",  "DownArrow",
    "End",        "Escape",       "F1",       "F10",     "F11",      "F12",     "F2",
    "F3",         "F4",           "F5",       "F6",      "F7",       "F8",      "F9",
    "Home",       "LeftArrow",    "Meta",     "Option",  "PageDown", "PageUp",  "Return",
    "RightArrow", "Shift",        "Space",    "Super",   "Tab",      "UpArrow", "Windows",
    "Numpad0",    "Numpad1",      "Numpad2",  "Numpad3", "Numpad4",  "Numpad5", "Numpad6",
    "Numpad7",    "Numpad8",      "Numpad9",  "Cancel",  "Clear",    "Pause",   "Kana",
    "Hangul",     "Junja",        "Final",    "Hanja",   "Kanji",    "Convert", "Select",
    "Print",      "Execute",      "Snapshot", "Insert",  "Help",     "Sleep",   "Separator",
    "VolumeUp",   "VolumeDown",   "Mute",     "Scroll",  "NumLock",  "RWin",    "Apps",
    "Multiply",   "Add",          "Subtract", "Decimal", "Divide",   "Equals",  "NumpadEnter",
    "RightShift", "RightControl", "RightAlt"};
// A name's index is cast to NamedKey in the test below, so a lost or added entry would pair every
// later name with the wrong key. This stops the build when the count changes; a swap of two names
// is left for the test to find.
static_assert(std::size(key_names) == 80);

// Wraps a key in the KeyDown variant, which carries the key in most of the key tests, so that they
// reach the key reader through a full keyboard payload.
DataKeyboard key_down(InputKey key) {
    return DataKeyboard{data_keyboard::KeyDown{std::move(key)}};
}

// The key is pasted in as raw JSON, not as a string value: a caller testing a named key brings the
// quotes itself, which also lets the reading cases pass objects, numbers and null.
std::string key_down_text(std::string_view key) {
    return R"({"t":"KeyDown","c":)" + std::string(key) + "}";
}

// Walks the enumeration by index, so key_names must keep the declaration order. Index 0 is Alt and
// has to give {"t":"KeyDown","c":"Alt"}.
TEST(NestedInput, EveryNamedKeyIsWrittenAsItsNameAndReadsBack) {
    for (std::size_t i = 0; i < std::size(key_names); ++i) {
        const InputKey key{static_cast<NamedKey>(i)};
        expect_round_trip("Keyboard", key_down(key),
                          key_down_text("\"" + std::string(key_names[i]) + "\""));
        // The object form with a null content is accepted as well, but the writer uses the plain
        // string, so this is a check of reading and not a round trip.
        expect_accepted("Keyboard", key_down_text("{\"" + std::string(key_names[i]) + "\":null}"),
                        key_down(key));
    }
}

// A layout key is written as a one-character string. Quote, backslash and the control character
// are escaped, while characters beyond ASCII go out as raw UTF-8: two bytes for U+00E9, three for
// U+20AC and four for U+1F600 and for the last code point, U+10FFFF. Raw keys are plain numbers,
// tried at both ends of the 16-bit range.
TEST(NestedInput, LayoutAndRawKeysAreWrittenExactly) {
    const std::pair<InputKey, std::string> cases[] = {
        {InputKey{LayoutKey{U'a'}}, R"({"Layout":"a"})"},
        {InputKey{LayoutKey{U'"'}}, R"({"Layout":"\""})"},
        {InputKey{LayoutKey{U'\\'}}, R"({"Layout":"\\"})"},
        {InputKey{LayoutKey{1}}, R"({"Layout":"\u0001"})"},
        {InputKey{LayoutKey{U'\u00e9'}}, "{\"Layout\":\"\xc3\xa9\"}"},
        {InputKey{LayoutKey{U'\u20ac'}}, "{\"Layout\":\"\xe2\x82\xac\"}"},
        {InputKey{LayoutKey{U'\U0001F600'}}, "{\"Layout\":\"\xf0\x9f\x98\x80\"}"},
        {InputKey{LayoutKey{0x10FFFF}}, "{\"Layout\":\"\xf4\x8f\xbf\xbf\"}"},
        {InputKey{RawKey{36}}, R"({"Raw":36})"},
        {InputKey{RawKey{0}}, R"({"Raw":0})"},
        {InputKey{RawKey{65535}}, R"({"Raw":65535})"},
    };
    for (const auto& [key, text] : cases) {
        expect_round_trip("Keyboard", key_down(key), key_down_text(text));
    }
}

// What no character is (a surrogate, or beyond U+10FFFF) is written as U+FFFD, so that the
// message stays valid UTF-8.
TEST(NestedInput, LayoutKeyThatHoldsNoCharacterIsWrittenAsTheReplacementCharacter) {
    // Both ends of the surrogate range and the first value past the last code point.
    for (const char32_t bad : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}}) {
        const std::string text = written(key_down(InputKey{LayoutKey{bad}}));
        EXPECT_EQ(text, "{\"t\":\"KeyDown\",\"c\":{\"Layout\":\"\xef\xbf\xbd\"}}");
        // Not a round trip: the original value is lost on writing, so reading the text gives
        // U+FFFD.
        expect_accepted("Keyboard", text, key_down(InputKey{LayoutKey{0xFFFD}}));
    }
}

// Each row says whether the key is accepted on the direct path and whether it is accepted from
// held content. The two differ in one row here: a unit key whose content is an empty object,
// {"Alt":{}}, passes from held content and is refused on the direct path.
TEST(NestedInput, KeyReading) {
    struct Case {
        const char* key;
        bool direct;
        bool held;
        std::optional<InputKey> value;
    };
    const Case cases[] = {
        {R"("Alt")", true, true, InputKey{NamedKey::Alt}},
        {R"({"Alt":null})", true, true, InputKey{NamedKey::Alt}},
        {R"({"Alt":{}})", false, true, InputKey{NamedKey::Alt}},
        {R"({ "Raw" : 36 })", true, true, InputKey{RawKey{36}}},
        {R"({"Layout":"\u00e9"})", true, true, InputKey{LayoutKey{U'\u00e9'}}},
        {R"({"Layout":"\ud83d\ude00"})", true, true, InputKey{LayoutKey{U'\U0001F600'}}},
        {R"("F10")", true, true, InputKey{NamedKey::F10}},
        {R"({"Alt":1})", false, false, {}},
        {R"({"Alt":{"a":1}})", false, false, {}},
        {R"({"Alt":[]})", false, false, {}},
        {R"("alt")", false, false, {}},
        {R"("F13")", false, false, {}},
        {R"(" Alt")", false, false, {}},
        {R"("Layout")", false, false, {}},
        {R"("Raw")", false, false, {}},
        {R"({"Layout":""})", false, false, {}},
        {R"({"Layout":"ab"})", false, false, {}},
        {"{\"Layout\":\"\xc3\xa9x\"}", false, false, {}},
        {R"({"Layout":97})", false, false, {}},
        {R"({"Layout":null})", false, false, {}},
        {R"({"Layout":{}})", false, false, {}},
        {R"({"Raw":65536})", false, false, {}},
        {R"({"Raw":-1})", false, false, {}},
        {R"({"Raw":-0})", false, false, {}},
        {R"({"Raw":1.0})", false, false, {}},
        {R"({"Raw":"36"})", false, false, {}},
        {R"({"Raw":null})", false, false, {}},
        {R"({"Raw":36,"Alt":null})", false, false, {}},
        {R"({"Alt":null,"Shift":null})", false, false, {}},
        {R"({})", false, false, {}},
        {R"([])", false, false, {}},
        {R"(["Alt"])", false, false, {}},
        {R"(36)", false, false, {}},
        {R"(0)", false, false, {}},
        {R"(null)", false, false, {}},
        {R"(true)", false, false, {}},
    };
    for (const auto& c : cases) {
        std::optional<DataKeyboard> expected;
        // Refused rows leave the expectation empty, as there is no value to compare with.
        if (c.value) {
            expected = key_down(*c.value);
        }
        expect_paths<DataKeyboard>("Keyboard", key_down_text(c.key), c.direct, c.held, expected);
    }
}

// Covers the five variants in one table, with a named, a layout and a raw key spread over those
// that carry a key. An empty sequence is still written with its "c", as an empty string.
TEST(NestedInput, KeyboardVariantsAreWrittenExactly) {
    const std::pair<DataKeyboard, const char*> cases[] = {
        {DataKeyboard{data_keyboard::Sequence{"abc"}}, R"({"t":"Sequence","c":"abc"})"},
        {DataKeyboard{data_keyboard::Sequence{""}}, R"({"t":"Sequence","c":""})"},
        {DataKeyboard{data_keyboard::KeyDown{InputKey{NamedKey::Shift}}},
         R"({"t":"KeyDown","c":"Shift"})"},
        {DataKeyboard{data_keyboard::KeyUp{InputKey{LayoutKey{U'a'}}}},
         R"({"t":"KeyUp","c":{"Layout":"a"}})"},
        {DataKeyboard{data_keyboard::KeyClick{InputKey{RawKey{36}}}},
         R"({"t":"KeyClick","c":{"Raw":36}})"},
        {DataKeyboard{data_keyboard::GetKeyState{InputKey{NamedKey::CapsLock}}},
         R"({"t":"GetKeyState","c":"CapsLock"})"},
    };
    for (const auto& [value, text] : cases) {
        expect_round_trip("Keyboard", value, text);
    }
    // The payload is nested: the outer "t" names the payload kind and its "c" holds the keyboard
    // object with a "t" and "c" of its own.
    EXPECT_EQ(write_document(NestedPayload{key_down(InputKey{NamedKey::Alt})}),
              R"({"t":"Keyboard","c":{"t":"KeyDown","c":"Alt"}})");
}

// The rows carry no value of their own; those that are accepted must all read as Alt held down.
// They vary the envelope around the key: member order, the two-element array form, and the variant
// name given as a string, as a one-member object or as an index.
TEST(NestedInput, KeyboardReading) {
    const DataKeyboard alt = key_down(InputKey{NamedKey::Alt});
    using Case = PathCase<DataKeyboard>;
    // An index is taken from held content and not on the direct path. Sequence is 0 and KeyDown is
    // 1, so [1,"Alt"] reads as KeyDown, while [5,"Alt"] is one past GetKeyState, the last of the
    // five, and is refused on both paths. Names are case-sensitive, and a missing "c" is refused
    // for Sequence just as for KeyDown.
    const Case cases[] = {
        {R"({"c":"Alt","t":"KeyDown"})", true, true},
        {R"(["KeyDown","Alt"])", true, true},
        {R"({"t":{"KeyDown":null},"c":"Alt"})", true, true},
        {R"({"t":{"KeyDown":{}},"c":"Alt"})", false, true},
        {R"([1,"Alt"])", false, true},
        // A keyboard object whose "c" comes first holds its key, so the key follows the held
        // rules even on the direct path.
        {R"({"c":{"Alt":{}},"t":"KeyDown"})", true, true},
        {R"({"t":"KeyDown"})", false, false},
        {R"({"t":"keydown","c":"Alt"})", false, false},
        {R"({"t":{"KeyDown":null,"KeyUp":null},"c":"Alt"})", false, false},
        {R"({"t":3,"c":"Alt"})", false, false},
        {R"([5,"Alt"])", false, false},
        {R"({"t":"Sequence","c":5})", false, false},
        {R"({"t":"Sequence","c":null})", false, false},
        {R"({"t":"Sequence"})", false, false},
    };
    expect_cases<DataKeyboard>("Keyboard", cases, alt);
}

TEST(NestedInput, KeyboardResponse) {
    using data_keyboard_response::GetKeyState;
    expect_round_trip("KeyboardResponse", DataKeyboardResponse{GetKeyState{true}},
                      R"({"t":"GetKeyState","c":true})");
    expect_round_trip("KeyboardResponse", DataKeyboardResponse{GetKeyState{false}},
                      R"({"t":"GetKeyState","c":false})");
    // The single variant has index 0, so [0,true] is good from held content and [1,true] below is
    // out of range.
    const DataKeyboardResponse down{GetKeyState{true}};
    expect_paths<DataKeyboardResponse>("KeyboardResponse", R"([0,true])", false, true, down);
    expect_paths<DataKeyboardResponse>("KeyboardResponse", R"({"c":true,"t":"GetKeyState"})", true,
                                       true, down);
    // The state must be a real boolean: null, the number 1 and a missing "c" are refused. The last
    // text has a space after the variant name, which must not be trimmed away.
    for (const char* refused : {
             R"({"t":"GetKeyState","c":null})",
             R"({"t":"GetKeyState","c":1})",
             R"({"t":"GetKeyState"})",
             R"([1,true])",
             R"({"t":"GetKeyState ","c":true})",
         }) {
        expect_refused<DataKeyboardResponse>("KeyboardResponse", refused);
    }
}

// Moves carry their two coordinates as an array in x, y order, scrolls carry a bare number, and
// buttons go by name. Refresh has no content, so its "c" is left out altogether instead of being
// written as null.
TEST(NestedInput, MouseVariantsAreWrittenExactly) {
    const std::pair<DataMouse, const char*> cases[] = {
        {DataMouse{data_mouse::MoveTo{100, -20}}, R"({"t":"MoveTo","c":[100,-20]})"},
        {DataMouse{data_mouse::MoveRelative{5, 0}}, R"({"t":"MoveRelative","c":[5,0]})"},
        {DataMouse{data_mouse::Down{InputButton::Left}}, R"({"t":"Down","c":"Left"})"},
        {DataMouse{data_mouse::Up{InputButton::Left}}, R"({"t":"Up","c":"Left"})"},
        {DataMouse{data_mouse::Click{InputButton::Right}}, R"({"t":"Click","c":"Right"})"},
        {DataMouse{data_mouse::ScrollX{-3}}, R"({"t":"ScrollX","c":-3})"},
        {DataMouse{data_mouse::ScrollY{2}}, R"({"t":"ScrollY","c":2})"},
        {DataMouse{data_mouse::Refresh{}}, R"({"t":"Refresh"})"},
    };
    for (const auto& [value, text] : cases) {
        expect_round_trip("Mouse", value, text);
    }
    EXPECT_EQ(write_document(NestedPayload{DataMouse{data_mouse::Refresh{}}}),
              R"({"t":"Mouse","c":{"t":"Refresh"}})");
}

// The index is cast to InputButton, so this list must stay in the enumeration's order; Left is 0
// and ScrollRight is 8. As with keys, the {"Left":null} form is read but isn't what the writer
// produces.
TEST(NestedInput, EveryButtonIsWrittenAsItsNameAndReadsBack) {
    const char* const names[] = {"Left",     "Middle",     "Right",      "Back",       "Forward",
                                 "ScrollUp", "ScrollDown", "ScrollLeft", "ScrollRight"};
    for (std::size_t i = 0; i < std::size(names); ++i) {
        const DataMouse click{data_mouse::Click{static_cast<InputButton>(i)}};
        expect_round_trip("Mouse", click, R"({"t":"Click","c":")" + std::string(names[i]) + "\"}");
        expect_accepted("Mouse", R"({"t":"Click","c":{")" + std::string(names[i]) + "\":null}}",
                        click);
    }
}

// Unlike the keyboard cases, each accepted row names its own expected value; refused rows leave it
// empty.
TEST(NestedInput, MouseReading) {
    using Case = PathCase<DataMouse>;
    const DataMouse refresh{data_mouse::Refresh{}};
    const DataMouse down_left{data_mouse::Down{InputButton::Left}};
    // Refresh takes a missing or null "c" in the object form, but no 0 or {}, and its array form
    // needs the second element even though that is null. It is the eighth variant, so index 7
    // selects it and 8 is out of range. Numbers must fit 32 signed bits: 2147483647 and
    // -2147483648 pass, and one step beyond either is refused. 2.0, 1e2 and -0 are refused for
    // their spelling, although the first two have whole values.
    const Case cases[] = {
        {R"({"t":"Refresh","c":null})", true, true, refresh},
        {R"(["Refresh",null])", true, true, refresh},
        {R"({"c":null,"t":"Refresh"})", true, true, refresh},
        {R"({"t":{"Refresh":{}}})", false, true, refresh},
        {R"([7,null])", false, true, refresh},
        {R"({"t":"Down","c":{"Left":null}})", true, true, down_left},
        {R"({"t":"Down","c":{"Left":{}}})", false, true, down_left},
        {R"({"t":"ScrollX","c":2147483647})", true, true,
         DataMouse{data_mouse::ScrollX{2147483647}}},
        {R"({"t":"ScrollX","c":-2147483648})", true, true,
         DataMouse{data_mouse::ScrollX{-2147483648}}},
        {R"({"t":"Refresh","c":0})", false, false, {}},
        {R"({"t":"Refresh","c":{}})", false, false, {}},
        {R"(["Refresh"])", false, false, {}},
        {R"({"t":"Down"})", false, false, {}},
        {R"({"t":"MoveTo","c":[1,2,3]})", false, false, {}},
        {R"({"t":"MoveTo","c":[1]})", false, false, {}},
        {R"({"t":"MoveTo","c":{"x":1,"y":2}})", false, false, {}},
        {R"({"t":"MoveTo","c":5})", false, false, {}},
        {R"({"t":"MoveRelative","c":[2147483648,0]})", false, false, {}},
        {R"({"t":"MoveRelative","c":[0,1.5]})", false, false, {}},
        {R"({"t":"ScrollX","c":2147483648})", false, false, {}},
        {R"({"t":"ScrollX","c":-2147483649})", false, false, {}},
        {R"({"t":"ScrollY","c":2.0})", false, false, {}},
        {R"({"t":"ScrollY","c":1e2})", false, false, {}},
        {R"({"t":"ScrollY","c":-0})", false, false, {}},
        {R"({"t":"Down","c":"left"})", false, false, {}},
        {R"({"t":"Down","c":0})", false, false, {}},
        {R"({"t":"Down","c":{"Left":0}})", false, false, {}},
        {R"({"t":"Down","c":{"Left":null,"Right":null}})", false, false, {}},
        {R"({"t":"Up","c":null})", false, false, {}},
        {R"([8,null])", false, false, {}},
    };
    expect_cases<DataMouse>("Mouse", cases);
}

// The writer's member order is minx, maxx, miny, maxy, which is also the order of the fields in
// the initializer. The second round trip puts both 32-bit limits in one payload.
TEST(NestedInput, ControlResolution) {
    using data_control::Resolution;
    expect_round_trip("Control", DataControl{Resolution{0, 1919, 0, 1079}},
                      R"({"t":"Resolution","c":{"minx":0,"maxx":1919,"miny":0,"maxy":1079}})");
    expect_round_trip(
        "Control", DataControl{Resolution{-2147483648, 2147483647, -1, 1}},
        R"({"t":"Resolution","c":{"minx":-2147483648,"maxx":2147483647,"miny":-1,"maxy":1}})");
    // Four different values, so that a reader that mixes up two members can't give an equal
    // result.
    const DataControl one_to_four{Resolution{1, 2, 3, 4}};
    // Members may come in any order and unknown ones are skipped, whatever they hold. The next
    // text repeats this with "c" ahead of "t", so that the content has to be held until the
    // variant is known.
    expect_accepted("Control",
                    R"({"t":"Resolution","c":{"maxy":4,"miny":3,"extra":[1],"maxx":2,"minx":1}})",
                    one_to_four);
    expect_accepted("Control",
                    R"({"c":{"maxy":4,"minx":1,"maxx":2,"miny":3,"note":"x"},"t":"Resolution"})",
                    one_to_four);
    expect_paths<DataControl>("Control", R"([0,{"minx":1,"maxx":2,"miny":3,"maxy":4}])", false,
                              true, one_to_four);
    // Skipping unknown members doesn't loosen the known ones: a missing or repeated minx, a
    // fractional spelling such as 4.0, and the four numbers given as an array are refused.
    for (const char* refused : {
             R"({"t":"Resolution","c":[1,2,3,4]})",
             R"([1,{"minx":1,"maxx":2,"miny":3,"maxy":4}])",
             R"({"t":"Resolution","c":{"minx":1,"miny":3,"maxy":4}})",
             R"({"t":"Resolution","c":{"minx":1,"minx":1,"maxx":2,"miny":3,"maxy":4}})",
             R"({"t":"Resolution","c":{"minx":1,"maxx":2,"miny":3,"maxy":4.0}})",
             R"({"t":"Resolution","c":{}})",
             R"({"t":"Resolution"})",
             R"({"t":"resolution","c":{"minx":1,"maxx":2,"miny":3,"maxy":4}})",
         }) {
        expect_refused<DataControl>("Control", refused);
    }
    // The lambda points the helper at the object under "c", so that the members taken away are the
    // four bounds and not the outer "t" and "c".
    const auto texts = texts_without_each_member(
        written(one_to_four), [](json::Value& v) -> json::Value& { return held_member(v, "c"); });
    // Guards the loop below, which would pass without checking anything if the helper returned no
    // texts.
    EXPECT_EQ(texts.size(), 4u);
    for (const std::string& text : texts) {
        expect_refused<DataControl>("Control", text);
    }
}

}  // namespace
