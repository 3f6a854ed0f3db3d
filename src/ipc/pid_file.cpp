// Reading, parsing and writing the pid file.
#include "ipc/pid_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <limits>

#include <fmt/format.h>

#include "platform/unique_fd.hpp"
#include "wmx_common/config/text_forms.hpp"

namespace tarnwick::ipc {

namespace {

using Fd = platform::UniqueFd;

// Far beyond any pid text, and small enough that a planted file costs nothing to read.
constexpr std::size_t kMaxPidFileBytes = 64 * 1024;

// Opens `path` relative to its folder's descriptor; neither the folder nor the file may be a
// link.
platform::Result<int> open_in_folder(const std::string& path, int flags, mode_t mode) {
    const std::filesystem::path p(path);
    // A bare file name has no parent path, so it is looked up in the current directory.
    const std::string folder = p.has_parent_path() ? p.parent_path().native() : ".";
    const Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.ok()) {
        return platform::errno_error(errno);
    }
    // The name is resolved inside the folder already held open, so replacing the folder's path
    // after the first open cannot redirect this one.
    const int fd = ::openat(dir.get(), p.filename().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        return platform::errno_error(errno);
    }
    return fd;
}

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        // A write may take just part of the text, so the loop goes on with the rest. A zero return
        // counts as failure, as retrying it could loop forever.
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

std::string pid_file_path(std::string_view socket_path) {
    return fmt::format("{}.pid", socket_path);
}

std::optional<std::uint64_t> parse_pid_text(std::string_view text) {
    // One sign is dropped, so "+12" gives 12, while "+", "++12" and "12" followed by a newline
    // give nothing.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying. With 1844674407370955161 read so far, a next
        // digit 5 gives exactly the 64-bit maximum and passes, but for 6 the limit drops to
        // 1844674407370955160 and the text is refused.
        if (value > (kMax - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

std::optional<std::string> read_pid_file(const std::string& path) {
    // Any user may put an entry of this name in the folder: a FIFO must not stall the open, and
    // only a regular file of at most kMaxPidFileBytes is read.
    auto opened = open_in_folder(path, O_RDONLY | O_NONBLOCK, 0);
    if (!opened) {
        return std::nullopt;
    }
    const Fd fd(*opened);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::string();
    }
    std::string text;
    char buffer[256];
    for (;;) {
        if (text.size() > kMaxPidFileBytes) {
            return std::string();
        }
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return std::string();  // a read error counts as no content
        }
        if (n == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    if (!wmx_common::config::is_valid_utf8(text)) {
        return std::string();
    }
    return text;
}

platform::Status write_pid_file(const std::string& path, std::uint32_t pid) {
    // O_NONBLOCK: a FIFO planted under this name fails the open (no reader) instead of
    // stalling it; one that opens is not written to.
    auto opened = open_in_folder(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK, 0666);
    if (!opened) {
        return opened.take_error();
    }
    const Fd fd(*opened);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return platform::Error{"the pid file is not a regular file"};
    }
    (void)::fchmod(fd.get(), 0777);
    (void)write_all(fd.get(), std::to_string(pid));
    return {};
}

}  // namespace tarnwick::ipc
