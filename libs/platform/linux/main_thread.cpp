// The main-thread test on Linux: the thread that started the process has the process id as
// its thread id.
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/main_queue.hpp"

namespace platform {

bool is_process_main_thread() {
    return ::gettid() == ::getpid();
}

}  // namespace platform
