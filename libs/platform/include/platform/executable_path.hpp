// Where the running executable lies, as the OS reports it.
//
// The service finds the files a distributor ships beside it (the custom client configuration in
// "../Resources") from this path. On Linux it is the target of /proc/self/exe: absolute, with
// symbolic links resolved.
#pragma once

#include <filesystem>

#include "platform/result.hpp"

namespace platform {

// The absolute path of the running executable; an error when the OS cannot tell.
Result<std::filesystem::path> executable_path();

}  // namespace platform
