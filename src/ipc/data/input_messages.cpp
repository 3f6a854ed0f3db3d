// Reading and writing the keyboard, mouse and display-control payloads, with the key and
// mouse-button identifiers they carry.
//
// `InputKey` is the one type here that the payload codec cannot describe by itself: its 82
// variant positions map onto three C++ alternatives (the 80 named keys, `Layout`, `Raw`), so
// it has a family of its own for the name-keyed reader.
#include "ipc/data/input_messages.hpp"

#include <array>

#include "ipc/data/detail/payload_codec.hpp"
#include "ipc/data/nested_payloads.hpp"
#include "platform/utf8.hpp"

namespace tarnwick::ipc {

namespace payload_codec {
namespace {

// The 82 variant names of `InputKey` in declaration order.
constexpr const auto& key_names = tavro::kInputKeyNames;
constexpr std::size_t layout_position = tavro::kLayoutKeyPosition;
constexpr std::size_t raw_position = tavro::kRawKeyPosition;
// Ties the positions to the name table: Raw has to be the last name, 81 + 1 = 82. A key added to
// the table without moving the positions stops the build here instead of shifting the names.
static_assert(std::size(key_names) == raw_position + 1);

// The one Unicode scalar value that `text` holds, or nothing when it holds none or several.
std::optional<char32_t> single_character(std::string_view text) {
    // Both checks come before the decoding, so that it starts on at least one well-formed
    // sequence.
    if (text.empty() || !platform::is_valid_utf8(text)) {
        return std::nullopt;
    }
    const auto character = platform::decode_utf8(text);
    // The decoder reports the bytes used by the first character, which must be the whole text. A
    // two-byte "é" gives 2 == 2 and passes; "ab" gives 1 against 2 and is refused, as is a letter
    // followed by a separate combining accent.
    if (character.length != text.size()) {
        return std::nullopt;
    }
    return character.value;
}

// Supplies the name-keyed reader with the result type, the table of names and the step that turns
// a matched table index into a key. The table order is therefore also the meaning of the index.
struct InputKeyFamily {
    using Value = InputKey;
    // Built at compile time. Positions 0 to 79 take no content, so "Alt" stands alone, while 80
    // and 81 require it, as in {"Layout":"a"} and {"Raw":36}.
    static constexpr auto variants = [] {
        std::array<json::Variant, std::size(key_names)> variants{};
        for (std::size_t i = 0; i < variants.size(); ++i) {
            variants[i] = {key_names[i],
                           i < layout_position ? json::Payload::none : json::Payload::required};
        }
        return variants;
    }();

    template <json::ValueSource S>
    static platform::Result<InputKey> read_payload(std::size_t index, S& source) {
        // The cast relies on the NamedKey enumerators having the same numbers as their places in
        // the name table. Nothing is read from the source for these keys.
        if (index < layout_position) {
            return InputKey{static_cast<NamedKey>(index)};
        }
        if (index == raw_position) {
            auto code = json::read_integer<std::uint16_t>(source);
            if (!code) {
                return code.take_error();
            }
            return InputKey{RawKey{*code}};
        }
        // Only Layout, position 80, is left at this point. Its content is read as text first and
        // then narrowed to one character, so {"Layout":"ab"} is refused with the text quoted in
        // the error.
        auto text = source.read_text();
        if (!text) {
            return text.take_error();
        }
        const auto character = single_character(*text);
        if (!character) {
            return json::refusal("invalid value: string \"" + *text + "\", expected a character");
        }
        return InputKey{LayoutKey{*character}};
    }
};

void write_layout_key(std::string& out, char32_t character) {
    // A char32_t may hold what no character is; write U+FFFD for it, so that the message stays
    // valid UTF-8 and the key still reads back as one character.
    if (character > 0x10FFFF || (character >= 0xD800 && character <= 0xDFFF)) {
        // For example, 0xD800 goes out as the three bytes EF BF BD, which single_character accepts
        // on reading. The original value is lost, so the key read back differs from the one
        // written.
        character = 0xFFFD;
    }
    std::string text;
    platform::append_utf8(text, character);
    json::write_name_keyed(out, key_names[layout_position],
                           [&](std::string& o) { json::write_json_string(o, text); });
}

// The inverse of InputKeyFamily: the alternative held decides the form, and a named key's
// enumerator is its index into the names. A value of 80 cast to NamedKey would write "Layout" with
// no content. The last branch takes whatever remains to be a RawKey; for any other alternative
// std::get throws, so a new one needs its own branch.
void write_input_key(std::string& out, const InputKey& key) {
    if (const auto* named = std::get_if<NamedKey>(&key.value)) {
        json::write_name_keyed(out, key_names[static_cast<std::size_t>(*named)]);
    } else if (const auto* layout = std::get_if<LayoutKey>(&key.value)) {
        write_layout_key(out, layout->character);
    } else {
        json::write_name_keyed(out, key_names[raw_position], [&](std::string& o) {
            json::write_integer(o, std::get<RawKey>(key.value).code);
        });
    }
}

}  // namespace

// The custom shape hands both directions to the functions below, so key-carrying structs such as
// KeyDown can name an InputKey member like any other.
template <>
struct Describe<InputKey> {
    static constexpr Shape shape = Shape::custom;

    template <json::ValueSource S>
    static platform::Result<InputKey> read(S& source) {
        return json::read_name_keyed<InputKeyFamily>(source);
    }
    static void write(std::string& out, const InputKey& key) { write_input_key(out, key); }
};

// The names follow the enumerators, which count up from Left = 0 without gaps. A button inserted
// in the enum needs its name at the same place here.
template <>
struct Describe<InputButton> : Shaped<Shape::name_keyed> {
    static constexpr std::string_view names[] = {"Left",       "Middle",     "Right",
                                                 "Back",       "Forward",    "ScrollUp",
                                                 "ScrollDown", "ScrollLeft", "ScrollRight"};
};

using namespace data_keyboard;

template <>
struct Describe<Sequence> : Shaped<Shape::newtype, &Sequence::text> {};
template <>
struct Describe<KeyDown> : Shaped<Shape::newtype, &KeyDown::key> {};
template <>
struct Describe<KeyUp> : Shaped<Shape::newtype, &KeyUp::key> {};
template <>
struct Describe<KeyClick> : Shaped<Shape::newtype, &KeyClick::key> {};
template <>
struct Describe<GetKeyState> : Shaped<Shape::newtype, &GetKeyState::key> {};

// The order is that of the alternatives in DataKeyboard::value, since the position links a name to
// its struct.
template <>
struct Describe<DataKeyboard> : Shaped<Shape::tagged> {
    static constexpr std::string_view names[] = {"Sequence", "KeyDown", "KeyUp", "KeyClick",
                                                 "GetKeyState"};
};

// Written with its namespace because data_keyboard, opened above, has a GetKeyState too: that one
// carries the key asked about, this one the pressed flag.
template <>
struct Describe<data_keyboard_response::GetKeyState>
    : Shaped<Shape::newtype, &data_keyboard_response::GetKeyState::pressed> {};

template <>
struct Describe<DataKeyboardResponse> : Shaped<Shape::tagged> {
    static constexpr std::string_view names[] = {"GetKeyState"};
};

using namespace data_mouse;

template <>
struct Describe<MoveTo> : Shaped<Shape::tuple, &MoveTo::x, &MoveTo::y> {};
template <>
struct Describe<MoveRelative> : Shaped<Shape::tuple, &MoveRelative::x, &MoveRelative::y> {};
template <>
struct Describe<Down> : Shaped<Shape::newtype, &Down::button> {};
template <>
struct Describe<Up> : Shaped<Shape::newtype, &Up::button> {};
template <>
struct Describe<Click> : Shaped<Shape::newtype, &Click::button> {};
template <>
struct Describe<ScrollX> : Shaped<Shape::newtype, &ScrollX::delta> {};
template <>
struct Describe<ScrollY> : Shaped<Shape::newtype, &ScrollY::delta> {};

// Refresh is the eighth alternative and has a name here but no description of its own, being a
// struct without members.
template <>
struct Describe<DataMouse> : Shaped<Shape::tagged> {
    static constexpr std::string_view names[] = {"MoveTo", "MoveRelative", "Down",    "Up",
                                                 "Click",  "ScrollX",      "ScrollY", "Refresh"};
};

// The order is both x bounds and then both y bounds, not two corner points. All four are 32-bit
// integers, so a mismatch between pointers and names would compile.
template <>
struct Describe<data_control::Resolution>
    : Shaped<Shape::struct_variant, &data_control::Resolution::minx,
             &data_control::Resolution::maxx, &data_control::Resolution::miny,
             &data_control::Resolution::maxy> {
    static constexpr std::string_view names[] = {"minx", "maxx", "miny", "maxy"};
};

template <>
struct Describe<DataControl> : Shaped<Shape::tagged> {
    static constexpr std::string_view names[] = {"Resolution"};
};

}  // namespace payload_codec

// InputKey and InputButton are not listed: they are reached through the descriptions of the
// structs that hold them.
TARNWICK_IPC_NESTED_PAYLOAD(DataKeyboard)
TARNWICK_IPC_NESTED_PAYLOAD(DataKeyboardResponse)
TARNWICK_IPC_NESTED_PAYLOAD(DataMouse)
TARNWICK_IPC_NESTED_PAYLOAD(DataControl)

}  // namespace tarnwick::ipc
