// Giving freed heap back to the OS with the GNU C library's malloc_trim.
#include <malloc.h>

#include "platform/memory.hpp"

namespace platform {

void release_free_memory() {
    // 0: keep no padding at the top of the heap; free pages inside it are released as well.
    (void)::malloc_trim(0);
}

}  // namespace platform
