// Removal of the temporary record files that writers killed between creating and renaming them
// left behind. Each holds a full copy of a record as it was then, old password verifiers and
// salts included, so they must not outlive the process that wrote them.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/log.hpp"
#include "wmx_common/config/record_files.hpp"

namespace wmx_common::config {
namespace {

// The three record files: Config, Config2 and the local one.
constexpr std::string_view kRecordSuffixes[] = {"", "2", "_local"};

bool is_digits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Takes the decimal digits off the front of `text`.
std::string_view take_digits(std::string_view& text) {
    const auto end = std::min(text.find_first_not_of("0123456789"), text.size());
    const std::string_view digits = text.substr(0, end);
    text.remove_prefix(end);
    return digits;
}

bool take(std::string_view& text, std::string_view literal) {
    if (text.substr(0, literal.size()) != literal) {
        return false;
    }
    text.remove_prefix(literal.size());
    return true;
}

// The pid of `name` when it is "<pid>_ThreadId(<thread>)_<stamp>", the part of a temporary
// name after "<stem>." (see `temporary_path`).
std::optional<std::uint32_t> temporary_pid(std::string_view rest) {
    const std::string_view pid_text = take_digits(rest);
    if (pid_text.empty() || !take(rest, "_ThreadId(") || take_digits(rest).empty() ||
        !take(rest, ")_") || !is_digits(rest)) {
        return std::nullopt;
    }
    std::uint32_t pid = 0;
    const auto [end, error] =
        std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
    if (error != std::errc() || end != pid_text.data() + pid_text.size()) {
        return std::nullopt;
    }
    return pid;
}

// What every temporary sibling of `target` starts with: "<stem>.".
std::string temporary_prefix(const std::filesystem::path& target) {
    constexpr std::string_view kRest = "0_ThreadId(0)_";
    const std::string sample = temporary_path(target, 0, 0, "").filename().native();
    return sample.substr(0, sample.size() - kRest.size());
}

}  // namespace

std::size_t RecordFiles::remove_stale_temporaries() {
    std::vector<std::string> prefixes;
    for (const std::string_view suffix : kRecordSuffixes) {
        prefixes.push_back(temporary_prefix(file_path(suffix)));
    }
    const auto folder = file_path("").parent_path();
    if (folder.empty()) {
        return 0;
    }
    std::size_t removed = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().native();
        for (const auto& prefix : prefixes) {
            if (name.compare(0, prefix.size(), prefix) != 0) {
                continue;
            }
            const auto pid = temporary_pid(std::string_view(name).substr(prefix.size()));
            if (pid && !system_.process_alive(*pid) && fs_.unlink(it->path().native()).ok()) {
                ++removed;
                break;
            }
        }
    }
    if (removed > 0) {
        LOG_INFO(kLogTarget, "Removed {} stale temporary configuration files", removed);
    }
    return removed;
}

}  // namespace wmx_common::config
