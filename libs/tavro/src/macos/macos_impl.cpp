// Key codes of symbolic keys and characters, the keyboard-layout map, and the posting of the
// product's key events.
#include <algorithm>
#include <array>
#include <optional>

#include "platform/log.hpp"
#include "platform/utf8.hpp"
#include "tavro/tavro.hpp"

namespace tavro {

namespace {

constexpr auto kLogTarget = "tavro::macos::macos_impl";
constexpr KeyCode N = kNoKeyCode;

// By `NamedKey`, in declaration order.
constexpr std::array<KeyCode, kNamedKeyCount> kNamedKeyCodes = {
    58,  51,  57,  55,  59, 117, 125, 119, 53,  122,  // Alt .. F1
    109, 103, 111, 120, 99, 118, 96,  97,  98,  100,  // F10 .. F8
    101, 115, 123, 55,  58, 121, 116, 36,  124, 56,   // F9 .. Shift
    49,  55,  48,  126, 55, 82,  83,  84,  85,  86,   // Space .. Numpad4
    87,  88,  89,  91,  92, N,   71,  N,   N,   N,    // Numpad5 .. Hangul
    N,   N,   N,   N,   N,  N,   N,   N,   105, N,    // Junja .. Insert
    114, N,   N,   72,  73, 74,  N,   71,  54,  N,    // Help .. Apps
    67,  69,  78,  65,  75, 81,  76,  60,  62,  61,   // Multiply .. RightAlt
};

// US-ANSI key codes by code point minus 39 (apostrophe to "z").
constexpr char32_t kAnsiFirst = 39;
constexpr auto kAnsiTable = [] {
    std::array<KeyCode, 84> table{};
    table.fill(kNoKeyCode);
    constexpr std::pair<char, KeyCode> keys[] = {
        {'\'', 39}, {',', 43}, {'-', 27},  {'.', 47}, {'/', 44}, {'0', 29}, {'1', 18}, {'2', 19},
        {'3', 20},  {'4', 21}, {'5', 23},  {'6', 22}, {'7', 26}, {'8', 28}, {'9', 25}, {';', 41},
        {'=', 24},  {'[', 33}, {'\\', 42}, {']', 30}, {'`', 50}, {'a', 0},  {'b', 11}, {'c', 8},
        {'d', 2},   {'e', 14}, {'f', 3},   {'g', 5},  {'h', 4},  {'i', 34}, {'j', 38}, {'k', 40},
        {'l', 37},  {'m', 46}, {'n', 45},  {'o', 31}, {'p', 35}, {'q', 12}, {'r', 15}, {'s', 1},
        {'t', 17},  {'u', 32}, {'v', 9},   {'w', 13}, {'x', 7},  {'y', 16}, {'z', 6},
    };
    for (const auto& [c, code] : keys) {
        table[static_cast<std::size_t>(c - kAnsiFirst)] = code;
    }
    return table;
}();

// Characters whose key is the same on every layout the product supports.
bool is_layout_independent(char32_t c) {
    return (c >= U'0' && c <= U'9') || c == U'-' || c == U'=' || c == U'.' || c == U'/';
}

// The room the system's C string of a layout id has, its NUL included.
constexpr std::size_t kIdBufferBytes = 255;
using IdBuffer = std::array<char, kIdBufferBytes>;

// The layout id's UTF-8 form as that buffer would hold it (cut at its first NUL); none when it
// has a lone surrogate or needs more than 254 bytes.
std::optional<std::string_view> layout_id_text(std::u16string_view id, IdBuffer& buffer) {
    std::size_t used = 0;
    for (std::size_t i = 0; i < id.size(); ++i) {
        char32_t unit = id[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < id.size() && id[i + 1] >= 0xDC00 &&
            id[i + 1] <= 0xDFFF) {
            unit = 0x10000 + ((unit - 0xD800) << 10) + (id[i + 1] - 0xDC00);
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            return std::nullopt;
        }
        const std::size_t size = unit < 0x80 ? 1 : unit < 0x800 ? 2 : unit < 0x10000 ? 3 : 4;
        if (used + size >= kIdBufferBytes) {
            return std::nullopt;
        }
        if (size == 1) {
            buffer[used++] = static_cast<char>(unit);
            continue;
        }
        std::string bytes;  // within the small-string room: nothing allocated
        platform::append_utf8(bytes, unit);
        std::copy(bytes.begin(), bytes.end(), buffer.begin() + static_cast<std::ptrdiff_t>(used));
        used += size;
    }
    const std::string_view whole(buffer.data(), used);
    return whole.substr(0, whole.find('\0'));
}

// The first character of valid UTF-16 text; none for empty or ill-formed text.
std::optional<char32_t> first_character(const char16_t* units, std::size_t count) {
    std::optional<char32_t> first;
    for (std::size_t i = 0; i < count; ++i) {
        char32_t c = units[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 == count || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) {
                return std::nullopt;
            }
            c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return std::nullopt;
        }
        if (!first) {
            first = c;
        }
    }
    return first;
}

}  // namespace

KeyCode named_key_to_keycode(NamedKey key) {
    return kNamedKeyCodes[static_cast<std::size_t>(key)];
}

KeyCode ansi_char_to_keycode(char32_t c) {
    if (c < kAnsiFirst || c - kAnsiFirst >= kAnsiTable.size()) {
        return kNoKeyCode;
    }
    return kAnsiTable[c - kAnsiFirst];
}

struct TavroState::Layout {
    platform::InputSource* source = nullptr;
    const platform::KeyLayout* data = nullptr;
};

TavroState::TavroState(platform::Frameworks& frameworks) : frameworks_(frameworks) {
    const auto seconds = frameworks.ui_settings.double_click_interval();
    if (seconds && *seconds > 0) {
        // Clamped before the conversion: a value out of the u32 range must not wrap.
        const double ms = std::clamp(*seconds * 1000.0, 0.0, 4294967295.0);
        double_click_interval_ms_ = static_cast<std::uint32_t>(ms);
        LOG_INFO(kLogTarget, "double click interval: {}ms", double_click_interval_ms_);
    }
    event_source_ =
        frameworks.input_events.create_event_source(platform::EventSourceState::combined_session);
}

TavroState::~TavroState() {
    if (event_source_ != nullptr) {
        frameworks_.input_events.release(event_source_);
    }
}

KeyCode TavroState::key_to_keycode(const InputKey& key) {
    if (const auto* named = std::get_if<NamedKey>(&key.value)) {
        return named_key_to_keycode(*named);
    }
    if (const auto* layout = std::get_if<LayoutKey>(&key.value)) {
        return char_to_keycode(layout->character);
    }
    return std::get<RawKey>(key.value).code;
}

// The first of the three current sources that has a layout; the others are released.
bool TavroState::find_layout(Layout& layout) {
    auto& layouts = frameworks_.keyboard_layouts;
    using Copy = platform::InputSource* (platform::KeyboardLayouts::*)();
    constexpr Copy copies[] = {
        &platform::KeyboardLayouts::copy_current_keyboard,
        &platform::KeyboardLayouts::copy_current_keyboard_layout,
        &platform::KeyboardLayouts::copy_current_ascii_capable_keyboard_layout,
    };
    for (const auto copy : copies) {
        auto* source = (layouts.*copy)();
        if (source == nullptr) {
            continue;
        }
        if (const auto* data = layouts.layout_data(source)) {
            layout = Layout{source, data};
            return true;
        }
        layouts.release(source);
    }
    return false;
}

// Each key code 0-127 pressed without modifiers; a later key code replaces an earlier one that
// types the same character.
LayoutMap TavroState::build_layout_map(const platform::KeyLayout* data) {
    constexpr std::uint16_t kKeyCodes = 128;
    constexpr std::size_t kRoom = 4;
    constexpr std::uint32_t kTranslateOptions = 0x80000000;
    auto& layouts = frameworks_.keyboard_layouts;
    LayoutMap map;
    std::uint32_t dead_key_state = 0;
    for (std::uint16_t k = 0; k < kKeyCodes; ++k) {
        std::array<char16_t, kRoom> units{};
        std::size_t length = 0;
        (void)layouts.translate(data, k, platform::kKeyActionDisplay, 0, layouts.keyboard_type(),
                                kTranslateOptions, &dead_key_state, kRoom, &length, units.data());
        // Only the units that fit the room were written, whatever length is reported.
        if (const auto c = first_character(units.data(), std::min(length, kRoom))) {
            map[*c] = k;
        }
    }
    return map;
}

KeyCode TavroState::char_to_keycode(char32_t c) {
    if (is_layout_independent(c)) {
        return ansi_char_to_keycode(c);
    }
    Layout layout;
    if (!find_layout(layout)) {
        return ansi_char_to_keycode(c);
    }
    auto& layouts = frameworks_.keyboard_layouts;
    const auto raw_id = layouts.id(layout.source);
    IdBuffer buffer;
    const auto id = raw_id ? layout_id_text(*raw_id, buffer) : std::nullopt;
    if (!id) {
        layouts.release(layout.source);
        return ansi_char_to_keycode(c);
    }
    auto cached = layout_cache_.find(*id);
    if (cached == layout_cache_.end()) {
        LOG_INFO(kLogTarget, "Create keyboard map for {}", *id);
        cached = layout_cache_.emplace(std::string(*id), build_layout_map(layout.data)).first;
    }
    layouts.release(layout.source);
    const auto found = cached->second.find(c);
    return found != cached->second.end() ? found->second : ansi_char_to_keycode(c);
}

GuardedTavro& process_tavro() {
    static auto* instance = new GuardedTavro{{}, TavroState(platform::frameworks())};
    return *instance;
}

void post_key_event(platform::InputEvents& events, platform::EventFlags flags, bool ignore_flags,
                    platform::Event* event, KeyCode key_code) {
    if (!ignore_flags && !(key_code == kF11KeyCode && flags == 0)) {
        events.set_flags(event, flags);
    }
    events.set_integer_field(event, platform::EventField::source_user_data, kInjectedEventMark);
    events.post(platform::TapLocation::hid, event);
    events.release(event);
}

}  // namespace tavro
