// The running executable's path on Linux: the link /proc/self/exe.
#include <system_error>

#include "platform/executable_path.hpp"

namespace platform {

Result<std::filesystem::path> executable_path() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return errno_error(error.value());
    }
    return path;
}

}  // namespace platform
