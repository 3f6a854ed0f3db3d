// File times that the OS keeps, behind one neutral call.
#pragma once

#include <chrono>
#include <filesystem>

#include "platform/result.hpp"

namespace platform {

// The creation time of a file; where the file system keeps none, its modification time.
// A symbolic link is not followed.
Result<std::chrono::system_clock::time_point> file_creation_time(const std::filesystem::path& path);

}  // namespace platform
