// Process-unique thread numbers, handed out in the order threads first ask for one.
#include <atomic>

#include "platform/system.hpp"

namespace platform {

std::uint64_t current_thread_number() {
    static std::atomic<std::uint64_t> next{1};
    thread_local const std::uint64_t mine = next.fetch_add(1, std::memory_order_relaxed);
    return mine;
}

}  // namespace platform
