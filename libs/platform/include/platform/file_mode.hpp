// Permission changes that must not be redirected by a symbolic link.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/result.hpp"

namespace platform {

// Sets the permission bits of the file at `path` (a socket file included). When `path` names a
// symbolic link, nothing changes and the call fails; the link's target is never touched.
Status set_mode_no_follow(const std::string& path, mode_t mode);

}  // namespace platform
