// For C libraries without a call that gives freed heap back: nothing to do.
#include "platform/memory.hpp"

namespace platform {

void release_free_memory() {}

}  // namespace platform
