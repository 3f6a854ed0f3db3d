// The keyboard half of the stand-in world: up to three selected input sources, each with or
// without an id and a layout, key translation through a layout, and the double-click interval.
#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "platform/fatal.hpp"
#include "stand_in/world_state.hpp"

namespace platform::stand_in {

namespace {

// Key code and character of each key a US-ANSI keyboard types without modifiers.
constexpr std::pair<std::uint16_t, char> kUsKeys[] = {
    {0, 'a'},   {1, 's'},  {2, 'd'},  {3, 'f'},  {4, 'h'},  {5, 'g'},   {6, 'z'},  {7, 'x'},
    {8, 'c'},   {9, 'v'},  {11, 'b'}, {12, 'q'}, {13, 'w'}, {14, 'e'},  {15, 'r'}, {16, 'y'},
    {17, 't'},  {18, '1'}, {19, '2'}, {20, '3'}, {21, '4'}, {22, '6'},  {23, '5'}, {24, '='},
    {25, '9'},  {26, '7'}, {27, '-'}, {28, '8'}, {29, '0'}, {30, ']'},  {31, 'o'}, {32, 'u'},
    {33, '['},  {34, 'i'}, {35, 'p'}, {37, 'l'}, {38, 'j'}, {39, '\''}, {40, 'k'}, {41, ';'},
    {42, '\\'}, {43, ','}, {44, '/'}, {45, 'n'}, {46, 'm'}, {47, '.'},  {50, '`'},
};

}  // namespace

// Codes the table skips, such as 10, keep their default text. The table is plain ASCII, so
// widening each character gives its UTF-16 unit.
KeyLayout us_layout() {
    KeyLayout layout;
    for (const auto& [code, character] : kUsKeys) {
        layout.units[code] = std::u16string(1, static_cast<char16_t>(character));
    }
    return layout;
}

// Each call makes a new object that the caller must release, even when the slot has not changed.
// An empty slot gives null.
InputSource* World::copy_source(InputSourceSlot slot) {
    std::lock_guard lock(mutex_);
    const auto& spec = state_->input_sources[static_cast<std::size_t>(slot)];
    if (!spec) {
        return nullptr;
    }
    // The copy shares ownership of the spec. When `set_input_source` later replaces the slot, this
    // source still answers with the old id and layout.
    return state_->input_sources_copied.add(InputSource{spec});
}

InputSource* World::copy_current_keyboard() {
    return copy_source(InputSourceSlot::keyboard);
}

InputSource* World::copy_current_keyboard_layout() {
    return copy_source(InputSourceSlot::keyboard_layout);
}

InputSource* World::copy_current_ascii_capable_keyboard_layout() {
    return copy_source(InputSourceSlot::ascii_capable_layout);
}

// Null when the source has no layout. The pointer is borrowed from the spec, so the source must be
// kept while it is in use.
const KeyLayout* World::layout_data(InputSource* source) {
    check_input_source_live(source, "layout_data");
    return source->spec->layout.get();
}

std::optional<std::u16string_view> World::id(InputSource* source) {
    // The check takes the lock and drops it again. The spec is read without it, which works
    // because a spec is const once it is in a slot.
    check_input_source_live(source, "id");
    if (!source->spec->id) {
        return std::nullopt;
    }
    // A view into the spec's own string, valid only as long as the spec is.
    return std::u16string_view(*source->spec->id);
}

// There is no reference count, unlike for events: one copy takes exactly one release, and a second
// is fatal.
void World::release(InputSource* source) {
    std::lock_guard lock(mutex_);
    if (!state_->input_sources_copied.live(source)) {
        fatal("stand-in world: an input source released more often than copied");
    }
    state_->input_sources_copied.retire(source);
}

std::uint32_t World::keyboard_type() {
    std::lock_guard lock(mutex_);
    return state_->keyboard_type;
}

// Reports the whole length of the key's text even when it writes only `room` units of it, so
// that a caller trusting the length over the room shows.
std::int32_t World::translate(const KeyLayout* layout, std::uint16_t key_code,
                              std::uint16_t /*action*/, std::uint32_t /*modifiers*/,
                              std::uint32_t /*keyboard_type*/, std::uint32_t /*options*/,
                              std::uint32_t* /*dead_key_state*/, std::size_t room,
                              std::size_t* length, char16_t* units) {
    {
        // The lock covers only the counter. The layout is read without it, so the caller must keep
        // the layout alive for the whole call.
        std::lock_guard lock(mutex_);
        ++state_->translations;
    }
    const std::u16string empty;
    // A key code past the end of the table reads as empty text. `empty` is a named object because
    // `text` is a reference bound to one or the other.
    const auto& text = key_code < layout->units.size() ? layout->units[key_code] : empty;
    // With three units of text and room for two, two are written and the length is 3. No
    // terminator is added.
    std::copy_n(text.begin(), std::min(room, text.size()), units);
    *length = text.size();
    // The status is zero even for a key without text; only the length of 0 tells that case.
    return 0;
}

std::optional<double> World::double_click_interval() {
    std::lock_guard lock(mutex_);
    return state_->double_click_interval;
}

void World::set_input_source(InputSourceSlot slot, std::optional<InputSourceSpec> spec) {
    std::lock_guard lock(mutex_);
    // A new spec object is made each time and the old one is left unchanged for sources already
    // copied. No value empties the slot, and `copy_source` then returns null.
    state_->input_sources[static_cast<std::size_t>(slot)] =
        spec ? std::make_shared<const InputSourceSpec>(std::move(*spec)) : nullptr;
}

void World::set_keyboard_type(std::uint32_t type) {
    std::lock_guard lock(mutex_);
    state_->keyboard_type = type;
}

std::size_t World::live_input_sources() const {
    std::lock_guard lock(mutex_);
    return state_->input_sources_copied.live_count();
}

// Takes the lock itself, so it must be called without it. The answer holds for the moment of the
// check only.
void World::check_input_source_live(const InputSource* source, std::string_view call) const {
    std::lock_guard lock(mutex_);
    if (!state_->input_sources_copied.live(source)) {
        fatal(fmt::format("stand-in world: {} of an input source after its last release", call));
    }
}

std::size_t World::translations() const {
    std::lock_guard lock(mutex_);
    return state_->translations;
}

void World::set_double_click_interval(std::optional<double> seconds) {
    std::lock_guard lock(mutex_);
    state_->double_click_interval = seconds;
}

}  // namespace platform::stand_in
