// The names of the log files in a log folder and the clean-up of old rotated files.
//
// For the base name "corvex-service" a folder holds the current file
// "corvex-service_rCURRENT.log" and rotated files such as
// "corvex-service_r2026-12-21_13-04-05.log", named after the creation time of the file that was
// rotated away, in local time; "corvex-service_r2026-12-21_13-04-05.restart-0000.log" when the
// plain name was taken already.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string_view>

#include "platform/result.hpp"

namespace platform::log {

// How many rotated files the clean-up keeps.
inline constexpr std::size_t kRetainedLogFiles = 31;

std::filesystem::path current_log_path(const std::filesystem::path& folder,
                                       std::string_view base_name);

// The name a file created at `created` gets when it is rotated away: "<base>_r<local time>.log",
// or, when that name or that name with ".gz" exists, "<base>_r<local time>.restart-NNNN.log" with
// NNNN one above the highest counter among the existing ".restart-" files of that name (0000 when
// there is none). Fails when the folder cannot be listed.
Result<std::filesystem::path> rotated_log_path(const std::filesystem::path& folder,
                                               std::string_view base_name,
                                               std::chrono::system_clock::time_point created);

// Deletes the rotated files of `base_name` beyond the `keep` newest: the ".log" files ordered by
// name, newest first, then the ".log.gz" files likewise. The current file and files of other base
// names are never touched. The first failed delete ends the pass with its error.
Status remove_old_log_files(const std::filesystem::path& folder, std::string_view base_name,
                            std::size_t keep);

}  // namespace platform::log
