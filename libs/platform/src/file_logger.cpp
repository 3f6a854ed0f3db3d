// The file logger: opening, daily rotation, direct writes and the clean-up thread.
#include "platform/file_logger.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "platform/file_times.hpp"
#include "platform/log_files.hpp"

namespace platform::log {
namespace {

namespace fs = std::filesystem;
using TimePoint = std::chrono::system_clock::time_point;

// The local calendar day of a time, comparable for equality.
int local_day(TimePoint time) {
    const std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    localtime_r(&t, &local);
    // A day of the year is at most 365, so the factor 1000 keeps years apart: 1 March 2024 has
    // tm_yday 60 and gives 2024060.
    return (local.tm_year + 1900) * 1000 + local.tm_yday;
}

}  // namespace

void report_to_stderr(std::string_view text) {
    const std::string line = fmt::format("file logger: {}\n", text);
    std::fwrite(line.data(), 1, line.size(), stderr);
}

long posix_write(int fd, const char* data, std::size_t size) {
    return ::write(fd, data, size);
}

FileLogger::FileLogger(FileLoggerOptions options)
    : options_(std::move(options)),
      current_path_(current_log_path(options_.folder, options_.base_name)) {}

// The clean-up thread uses this object's members, so it is joined before they go. Joining while
// write_mutex_ is held cannot deadlock, because the clean-up loop takes only cleanup_mutex_.
FileLogger::~FileLogger() {
    std::lock_guard lock(write_mutex_);
    stop_cleanup_thread();
    close_current();
}

bool FileLogger::enabled(Level level, std::string_view target) const {
    return options_.spec.enabled(level, target);
}

// Filtering and formatting happen before the lock, so threads wait for each other only around the
// file itself. The day is judged by the clock read under the lock, not by the record's own time.
void FileLogger::write(const Record& record) {
    if (!enabled(record.level, record.target) || !options_.spec.message_passes(record.message)) {
        return;
    }
    const std::string line = format_line(record);
    std::lock_guard lock(write_mutex_);
    if (ready_for_line(options_.clock())) {
        write_line(line);
    }
}

// Lines can still be written afterwards; once the thread has been stopped, later clean-up passes
// run on the writing thread.
void FileLogger::shut_down_writers() {
    std::lock_guard lock(write_mutex_);
    if (opened_once_) {
        stop_cleanup_thread();
    }
}

// Opens the current file or rotates it, as this line needs. False loses the line.
bool FileLogger::ready_for_line(TimePoint now) {
    if (fd_ < 0) {
        return open_current(now);
    }
    const int today = local_day(now);
    // A failed move is not tried again on the same day. With a file from the 10th and a failure on
    // the 11th, the other lines of the 11th are appended to the old file, and the first line of
    // the 12th tries again.
    if (today != local_day(created_) && today != failed_move_day_) {
        return rotate(now);
    }
    return true;
}

// Any existing current file must be moved away first, because create_current truncates what it
// finds under that name. If the move fails, fd_ stays negative and the next line starts here
// again.
bool FileLogger::open_current(TimePoint now) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link under this name counts as a
    // leftover too.
    const bool leftover = fs::exists(fs::symlink_status(current_path_, ec));
    if (leftover) {
        // A current file this logger did not create (an earlier run's): its own creation time
        // names it.
        auto created = file_creation_time(current_path_);
        if (!created) {
            options_.report(fmt::format("cannot read the creation time of {}: {}",
                                        current_path_.string(), created.error().text));
            return false;
        }
        if (!move_to_rotated_name(*created)) {
            return false;
        }
    }
    if (!create_current()) {
        // The leftover has already become one more rotated file, so a clean-up is due even though
        // no new file could be created.
        if (leftover) {
            request_cleanup();
        }
        return false;
    }
    created_ = now;
    // The first pass runs on the calling thread before the clean-up thread exists, so the two
    // cannot overlap.
    if (!opened_once_) {
        opened_once_ = true;
        run_cleanup();
        start_cleanup_thread();
    } else if (leftover) {
        request_cleanup();
    }
    return true;
}

// The file is renamed while still open, since the descriptor follows the file and not its name.
// Closing comes only after a successful move, which lets a failed one keep the old file in use. If
// creating the new file fails, fd_ is negative and the next line goes through open_current.
bool FileLogger::rotate(TimePoint now) {
    if (!move_to_rotated_name(created_)) {
        // Only this line is lost. The move waits for the next new day, and the lines until then
        // go on into the open file, or into a fresh current file when the open one has left the
        // folder (nothing would ever read them from a removed file).
        failed_move_day_ = local_day(now);
        if (!current_file_in_place()) {
            close_current();
        }
        return false;
    }
    close_current();
    const bool created = create_current();
    if (created) {
        created_ = now;
    }
    request_cleanup();
    return created;
}

// rename would silently replace an existing target, so this relies on rotated_log_path choosing an
// unused name.
bool FileLogger::move_to_rotated_name(TimePoint created) {
    auto target = rotated_log_path(options_.folder, options_.base_name, created);
    if (!target) {
        options_.report(
            fmt::format("cannot rotate {}: {}", current_path_.string(), target.error().text));
        return false;
    }
    std::error_code ec;
    fs::rename(current_path_, *target, ec);
    if (ec) {
        options_.report(fmt::format("cannot move {} to {}: {}", current_path_.string(),
                                    target->string(), ec.message()));
        return false;
    }
    return true;
}

bool FileLogger::create_current() {
    // 0644 before the umask: the user's usual mode for a new file.
    fd_ = ::open(current_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        options_.report(
            fmt::format("cannot create {}: {}", current_path_.string(), errno_error(errno).text));
        return false;
    }
    return true;
}

void FileLogger::write_line(std::string_view line) {
    // A write may take only part of the line: if 60 of 100 bytes go out, the next round sends the
    // other 40. An error after a partial write leaves the cut line in the file.
    while (!line.empty()) {
        const long n = options_.write(fd_, line.data(), line.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A return of 0 sets no errno, so EIO stands in for it; treating 0 as progress would
            // loop forever.
            const int err = n < 0 ? errno : EIO;
            options_.report(fmt::format("cannot write to {}: {}", current_path_.string(),
                                        errno_error(err).text));
            return;
        }
        line.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Device and inode together identify a file. Comparing them shows whether the name still leads to
// the open file, even if another file has since taken the name; lstat keeps a link to it from
// counting.
bool FileLogger::current_file_in_place() const {
    struct stat open_file {};
    struct stat named {};
    return ::fstat(fd_, &open_file) == 0 && ::lstat(current_path_.c_str(), &named) == 0 &&
           open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

void FileLogger::close_current() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void FileLogger::request_cleanup() {
    if (cleanup_inline_ || !cleanup_thread_.joinable()) {
        run_cleanup();
        return;
    }
    {
        std::lock_guard lock(cleanup_mutex_);
        // The request is a flag, not a counter: several requests before the thread wakes are
        // served by one pass.
        cleanup_pending_ = true;
    }
    cleanup_wake_.notify_one();
}

void FileLogger::run_cleanup() {
    auto status = remove_old_log_files(options_.folder, options_.base_name, kRetainedLogFiles);
    if (!status) {
        options_.report(fmt::format("clean-up stopped: {}", status.error().text));
    }
}

void FileLogger::start_cleanup_thread() {
    try {
        cleanup_thread_ = std::thread([this] { cleanup_loop(); });
    } catch (const std::system_error& e) {
        options_.report(fmt::format("cannot start the clean-up thread: {}", e.what()));
        // Without a thread the logger keeps working, and request_cleanup runs each pass itself.
        cleanup_inline_ = true;
    }
}

// May be called repeatedly: after the join the thread is no longer joinable. A pass that is still
// pending is finished first, because the loop tests for it before it obeys the stop.
void FileLogger::stop_cleanup_thread() {
    if (!cleanup_thread_.joinable()) {
        return;
    }
    {
        std::lock_guard lock(cleanup_mutex_);
        cleanup_stop_ = true;
    }
    cleanup_wake_.notify_one();
    cleanup_thread_.join();
    cleanup_inline_ = true;
}

void FileLogger::cleanup_loop() {
    std::unique_lock lock(cleanup_mutex_);
    for (;;) {
        // The predicate is checked before sleeping, so a request or stop signalled before this
        // wait is not lost.
        cleanup_wake_.wait(lock, [this] { return cleanup_pending_ || cleanup_stop_; });
        if (!cleanup_pending_) {
            return;  // asked to stop, with no pass left to run
        }
        cleanup_pending_ = false;
        // The pass runs unlocked so that a writer calling request_cleanup need not wait for file
        // deletions. A request made meanwhile sets the flag again and leads to another pass.
        lock.unlock();
        run_cleanup();
        lock.lock();
    }
}

}  // namespace platform::log
