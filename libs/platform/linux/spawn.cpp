// posix_spawn's additions on Linux: glibc's close-from file action.
#include "platform/spawn.hpp"

namespace platform {

Status close_from_in_child(posix_spawn_file_actions_t& actions, int lowest) {
    // posix_spawn functions return the error number instead of setting errno.
    const int rc = ::posix_spawn_file_actions_addclosefrom_np(&actions, lowest);
    if (rc != 0) {
        return errno_error(rc);
    }
    return {};
}

}  // namespace platform
