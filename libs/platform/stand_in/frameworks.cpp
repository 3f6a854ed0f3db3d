// The process-wide frameworks on a system without the real ones: the stand-in world (no
// display, no input ever delivered), a main queue that only a thread calling `run_ready` on
// the main thread would service, the monotonic clock and standard error.
#include "platform/frameworks.hpp"

#include "platform/stand_in/world.hpp"

namespace platform {

namespace stand_in {

World& process_world() {
    static auto* world = new World();
    return *world;
}

}  // namespace stand_in

Frameworks& frameworks() {
    static auto* instance = [] {
        auto& world = stand_in::process_world();
        auto* queue = new SerialMainQueue(monotonic_clock(), is_process_main_thread);
        return new Frameworks{world, world, *queue, monotonic_clock(), standard_error_log(),
                              world, world};
    }();
    return *instance;
}

}  // namespace platform
