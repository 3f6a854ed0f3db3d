// The fixture of the key-synthesis tests: frameworks of their own, layouts built from text,
// and the lines logged since the last look.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/log.hpp"
#include "platform/stand_in/world.hpp"
#include "support/stand_in_frameworks.hpp"

namespace tavro_test {

using platform::stand_in::InputSourceSlot;
using platform::stand_in::InputSourceSpec;

// The US layout with some keys changed.
inline std::shared_ptr<const platform::KeyLayout> layout_with(
    std::vector<std::pair<std::uint16_t, std::u16string>> changes) {
    auto layout = std::make_shared<platform::KeyLayout>(platform::stand_in::us_layout());
    for (auto& [code, text] : changes) {
        layout->units[code] = std::move(text);
    }
    return layout;
}

inline std::shared_ptr<const platform::KeyLayout> us() {
    return layout_with({});
}

struct TavroFixture : ::testing::Test {
    platform::log::ScopedCapture capture;
    test_support::StandInFrameworks fw;

    platform::stand_in::World& world() { return fw.world; }
    void select(InputSourceSlot slot, std::optional<InputSourceSpec> spec) {
        fw.world.set_input_source(slot, std::move(spec));
    }
    void select_keyboard(std::u16string id, std::shared_ptr<const platform::KeyLayout> layout) {
        select(InputSourceSlot::keyboard, InputSourceSpec{std::move(id), std::move(layout)});
    }
};

}  // namespace tavro_test
