// Log file names, the ".restart-" counter rule and the clean-up pass.
#include "platform/log_files.hpp"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace platform::log {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kExtension = ".log";
constexpr std::string_view kCompressedExtension = ".log.gz";
constexpr std::string_view kRestartInfix = ".restart-";

std::string local_file_stamp(std::chrono::system_clock::time_point time) {
    const std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    localtime_r(&t, &local);
    char buf[32];
    // The result has 19 characters for a four-digit year, such as 2024-03-01_09-05-07, and fits
    // the buffer. Fixed-width fields from year to second make text order follow local time order.
    const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d_%H-%M-%S", &local);
    return std::string(buf, n);
}

Error filesystem_error(std::string_view what, const fs::path& path, const std::error_code& ec) {
    return Error::io(io_kind_from_errno(ec.value()),
                     fmt::format("{} {}: {}", what, path.string(), ec.message()), ec.value());
}

// A dangling symbolic link counts as an existing name, since the link itself is examined and not
// its target.
bool name_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Every file name in the folder.
Result<std::vector<std::string>> list_names(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    std::vector<std::string> names;
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    // A failed increment ends the loop too, so the error is checked afterwards; a partly read
    // folder is reported as an error and not as a short list.
    if (ec) {
        return filesystem_error("cannot list", folder, ec);
    }
    return names;
}

// The counter of "<stem>.restart-NNNN.log" or "<stem>.restart-NNNN.log.gz", if `name` is one.
std::optional<long> restart_counter(std::string_view name, std::string_view stem) {
    if (!name.starts_with(stem) || !name.substr(stem.size()).starts_with(kRestartInfix)) {
        return std::nullopt;
    }
    name.remove_prefix(stem.size() + kRestartInfix.size());
    // from_chars would accept a leading minus sign, so the first character must be a digit.
    if (name.empty() || name.front() < '0' || name.front() > '9') {
        return std::nullopt;
    }
    long counter = 0;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), counter);
    const std::string_view rest(end, static_cast<std::size_t>(name.data() + name.size() - end));
    // For the stem "app_r2024-03-01_00-00-00", the name with ".restart-0007.log" after it leaves
    // ".log" as the rest and gives 7. A number too large for long is rejected through ec.
    if (ec != std::errc() || (rest != kExtension && rest != kCompressedExtension)) {
        return std::nullopt;
    }
    return counter;
}

// "<base>_r" followed by a digit: the names of rotated files, never the current file.
bool is_rotated_name(std::string_view name, std::string_view base_name) {
    // The 2 covers "_r". With the base "app" the prefix is 5, and the character at index 5 must be
    // a digit; in "app_rCURRENT.log" it is C, so the current file is spared from clean-up.
    const std::size_t prefix = base_name.size() + 2;
    return name.size() > prefix && name.starts_with(base_name) &&
           name.substr(base_name.size(), 2) == "_r" && name[prefix] >= '0' && name[prefix] <= '9';
}

}  // namespace

fs::path current_log_path(const fs::path& folder, std::string_view base_name) {
    return folder / fmt::format("{}_rCURRENT{}", base_name, kExtension);
}

// Picks a name but does not reserve it, so the caller must move the file before anyone else asks
// for the same stamp. Two files can share a stamp, for instance when they were created within one
// second.
Result<fs::path> rotated_log_path(const fs::path& folder, std::string_view base_name,
                                  std::chrono::system_clock::time_point created) {
    const std::string stem = fmt::format("{}_r{}", base_name, local_file_stamp(created));
    const fs::path plain = folder / (stem + std::string(kExtension));
    // A compressed file with the same stamp also blocks the plain name, or one stamp would stand
    // for two different logs.
    if (!name_exists(plain) && !name_exists(folder / (stem + std::string(kCompressedExtension)))) {
        return plain;
    }
    auto names = list_names(folder);
    if (!names) {
        return names.take_error();
    }
    long next = 0;
    for (const auto& name : *names) {
        if (auto counter = restart_counter(name, stem)) {
            // One above the highest counter in use, without filling gaps: 0000 and 0003 give 0004.
            // Later files of one stamp thus get higher counters. With no restart file yet, the
            // counter is 0000.
            next = std::max(next, *counter + 1);
        }
    }
    return folder / fmt::format("{}{}{:04}{}", stem, kRestartInfix, next, kExtension);
}

// Keeps the first `keep` names of one list in which plain files come before compressed ones,
// whatever their age. With keep 3, two plain and four compressed files, both plain files and the
// newest compressed one stay and three are deleted. Files that match neither extension are not
// counted or touched.
Status remove_old_log_files(const fs::path& folder, std::string_view base_name, std::size_t keep) {
    auto names = list_names(folder);
    if (!names) {
        return names.take_error();
    }
    std::vector<std::string> plain, compressed;
    for (auto& name : *names) {
        if (!is_rotated_name(name, base_name)) {
            continue;
        }
        if (name.ends_with(kExtension)) {
            plain.push_back(std::move(name));
        } else if (name.ends_with(kCompressedExtension)) {
            compressed.push_back(std::move(name));
        }
    }
    // The time stamp in the name sorts like the time, so the greatest name is the newest.
    std::sort(plain.begin(), plain.end(), std::greater<>());
    // Within one stamp, ".restart-" sorts above ".log" because r follows l, so the restarted files
    // rank as newer than the first one.
    std::sort(compressed.begin(), compressed.end(), std::greater<>());
    plain.insert(plain.end(), compressed.begin(), compressed.end());
    for (std::size_t i = keep; i < plain.size(); ++i) {
        std::error_code ec;
        const fs::path path = folder / plain[i];
        // remove returns false without an error when the file has already gone, which is fine
        // here. A real error ends the pass and leaves the remaining files in place.
        if (!fs::remove(path, ec) && ec) {
            return filesystem_error("cannot delete", path, ec);
        }
    }
    return {};
}

}  // namespace platform::log
