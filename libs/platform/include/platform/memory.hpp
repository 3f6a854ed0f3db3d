// What the service asks of the memory allocator beyond malloc and free.
#pragma once

namespace platform {

// Hands the free memory that the allocator keeps for later allocations back to the OS, so that
// the process shrinks after a peak. Does nothing where the C library offers no such call.
void release_free_memory();

}  // namespace platform
