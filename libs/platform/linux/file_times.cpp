// Linux file times: statx gives the birth time where the file system records one.
#include "platform/file_times.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace platform {
namespace {

std::chrono::system_clock::time_point to_time_point(const struct statx_timestamp& ts) {
    using namespace std::chrono;
    return system_clock::time_point(
        duration_cast<system_clock::duration>(seconds(ts.tv_sec) + nanoseconds(ts.tv_nsec)));
}

}  // namespace

Result<std::chrono::system_clock::time_point> file_creation_time(
    const std::filesystem::path& path) {
    struct statx st {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &st) != 0) {
        return errno_error(errno);
    }
    // The mask says which fields the file system filled in; btime is optional.
    if ((st.stx_mask & STATX_BTIME) != 0) {
        return to_time_point(st.stx_btime);
    }
    return to_time_point(st.stx_mtime);
}

}  // namespace platform
