// The C test's way into the process-wide stand-in world.
#include "process_world_shim.h"

#include <algorithm>

#include "platform/stand_in/world.hpp"

namespace {

// The hooks below reach the world through this accessor, so a display added by one call is there
// for the next.
platform::stand_in::World& world() {
    return platform::stand_in::process_world();
}

}  // namespace

// The table is copied out of the three arrays, each of which must hold at least `samples` floats.
// The sample count also becomes the display's capacity.
extern "C" void shim_add_display(uint32_t id, const char* uuid, uint32_t samples, const float* red,
                                 const float* green, const float* blue) {
    platform::stand_in::DisplaySpec spec;
    spec.id = id;
    spec.uuid = uuid;
    spec.capacity = samples;
    spec.current = platform::stand_in::GammaTable{
        {red, red + samples}, {green, green + samples}, {blue, blue + samples}};
    world().add(std::move(spec));
}

extern "C" bool shim_read_table(uint32_t id, uint32_t samples, float* red, float* green,
                                float* blue) {
    const auto table = world().table(id);
    // The size is compared before any copying, so a 16-sample table asked for with `samples` 8
    // gives false and leaves the caller's buffers untouched.
    if (!table || table->samples() != samples) {
        return false;
    }
    std::copy(table->red.begin(), table->red.end(), red);
    std::copy(table->green.begin(), table->green.end(), green);
    std::copy(table->blue.begin(), table->blue.end(), blue);
    return true;
}

// C has no use for the C++ enum, so the outcome is reduced to whether the event passed.
extern "C" bool shim_deliver_key_down(int64_t source_state, int64_t user_data) {
    return world().deliver(platform::kEventKeyDown, source_state, user_data) ==
           platform::stand_in::Delivery::passed;
}

extern "C" uint32_t shim_live_objects(void) {
    return static_cast<uint32_t>(world().live_objects());
}
