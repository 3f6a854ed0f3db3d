// The no-follow mode change on Linux.
#include "platform/file_mode.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace platform {

Status set_mode_no_follow(const std::string& path, mode_t mode) {
    // glibc changes the mode through an O_PATH descriptor and refuses a link (EOPNOTSUPP), so a
    // socket file swapped for a link after bind cannot redirect the change to another file.
    if (::fchmodat(AT_FDCWD, path.c_str(), mode, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno_error(errno);
    }
    return {};
}

}  // namespace platform
