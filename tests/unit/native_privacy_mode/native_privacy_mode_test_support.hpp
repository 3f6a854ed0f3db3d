// The fixture of the native privacy-mode tests: an instance on frameworks of its own, and
// displays on custom tables that differ from their profiles.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "native_privacy_mode/native_privacy_mode.hpp"
#include "platform/stand_in/world.hpp"
#include "support/stand_in_frameworks.hpp"

namespace native_privacy_mode_test {

using platform::stand_in::DisplaySpec;
using platform::stand_in::GammaTable;
using Lines = std::vector<std::string>;

// A table set by the user, unlike the display's profile and unlike every other display's.
inline GammaTable custom_table(platform::DisplayId id, std::uint32_t samples) {
    GammaTable t;
    for (std::uint32_t i = 0; i < samples; ++i) {
        const float x = static_cast<float>(i + 1) / static_cast<float>(samples + id);
        t.red.push_back(x);
        t.green.push_back(x * 0.9F);
        t.blue.push_back(x * 0.8F);
    }
    return t;
}

inline DisplaySpec custom_display(platform::DisplayId id, std::uint32_t capacity = 16) {
    DisplaySpec spec;
    spec.id = id;
    spec.uuid = "UUID-" + std::to_string(id);
    spec.capacity = capacity;
    spec.current = custom_table(id, capacity);
    return spec;
}

struct NativeFixture : ::testing::Test {
    test_support::StandInFrameworks fw;
    native_privacy_mode::NativePrivacyMode mode{fw.frameworks};

    platform::stand_in::World& world() { return fw.world; }
    // The lines logged since the last call.
    Lines new_lines() {
        auto all = fw.world.log_lines();
        Lines fresh(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
        seen_ = all.size();
        return fresh;
    }
    bool zero(platform::DisplayId id) { return fw.world.table(id)->all_zero(); }
    // Nothing of the switch is left: no tap or source, no callback, nothing saved.
    void expect_off() {
        EXPECT_FALSE(mode.active());
        EXPECT_EQ(fw.world.live_objects(), 0U);
        EXPECT_EQ(fw.world.reconfiguration_callbacks(), 0U);
        EXPECT_TRUE(mode.saved_gamma().empty());
    }

  private:
    std::size_t seen_ = 0;
};

}  // namespace native_privacy_mode_test
