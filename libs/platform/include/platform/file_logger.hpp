// The file logger: a log sink that writes every record passing its specification to rotating
// files in one folder.
//
// Lines go to "<base>_rCURRENT.log" (see log_files.hpp for the names). The first line that
// passes the filter opens the current file: a current file left by an earlier run is first moved
// to its rotated name, then the new file is created, one clean-up pass runs on the logging thread
// and the clean-up thread starts. Before each later line, a new local calendar day (against the
// current file's creation time) moves the current file to its rotated name, starts a new one and
// wakes the clean-up thread. The clean-up keeps the 31 newest rotated files.
//
// Writing is direct: each line is formatted on the logging thread and handed to the file with one
// write under the writer's lock, so there is no buffer of the logger's own and lines of different
// threads never interleave. A failed open, move or write is reported on standard error and loses
// only the line concerned. The next line tries a failed open again; a failed move at a day change
// is tried again at the first line of the next new day, and the lines until then go on into the
// open file, or into a fresh current file when the open one is no longer in the folder.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/log.hpp"
#include "platform/log_spec.hpp"

namespace platform::log {

using Clock = std::function<std::chrono::system_clock::time_point()>;
// Receives the file logger's own error reports (one line of text each, without newline).
using ErrorReport = std::function<void(std::string_view)>;

// Writes "file logger: <text>" and a newline to standard error.
void report_to_stderr(std::string_view text);

// Writes to a file descriptor as POSIX write does: the count of bytes written, or -1 with errno
// set. The seam through which tests inject short writes and failures.
using FileWrite = std::function<long(int fd, const char* data, std::size_t size)>;
long posix_write(int fd, const char* data, std::size_t size);

struct FileLoggerOptions {
    std::filesystem::path folder;  // must exist
    std::string base_name;         // the stem of the executable's file name
    LogSpec spec;
    Clock clock = [] { return std::chrono::system_clock::now(); };  // decides rotation
    ErrorReport report = report_to_stderr;
    FileWrite write = posix_write;
};

class FileLogger final : public Sink {
  public:
    explicit FileLogger(FileLoggerOptions options);
    // Ends the clean-up thread (after any pass it was asked for) and closes the current file.
    ~FileLogger() override;
    FileLogger(const FileLogger&) = delete;
    FileLogger& operator=(const FileLogger&) = delete;

    bool enabled(Level level, std::string_view target) const override;
    void write(const Record& record) override;

    // What dropping the logger handle does. Lines are never held back, so there is nothing to
    // flush; once the current file has been opened, the clean-up thread finishes any pass it was
    // asked for and ends, and later passes run on the logging thread. Before the first line this
    // changes nothing. Logging goes on either way.
    void shut_down_writers();

  private:
    bool ready_for_line(std::chrono::system_clock::time_point now);
    bool open_current(std::chrono::system_clock::time_point now);
    bool rotate(std::chrono::system_clock::time_point now);
    bool move_to_rotated_name(std::chrono::system_clock::time_point created);
    bool create_current();
    // Whether the current file's name still names the open file.
    bool current_file_in_place() const;
    void write_line(std::string_view line);
    void close_current();

    void request_cleanup();
    void run_cleanup();
    void start_cleanup_thread();
    void stop_cleanup_thread();
    void cleanup_loop();

    const FileLoggerOptions options_;
    const std::filesystem::path current_path_;

    // Guards the current file and the clean-up thread's lifetime.
    std::mutex write_mutex_;
    int fd_ = -1;
    std::chrono::system_clock::time_point created_{};
    int failed_move_day_ = -1;  // the local day of the last failed move, if any
    bool opened_once_ = false;
    bool cleanup_inline_ = false;  // set once the clean-up thread has ended or could not start
    std::thread cleanup_thread_;

    // Guards the clean-up thread's requests.
    std::mutex cleanup_mutex_;
    std::condition_variable cleanup_wake_;
    bool cleanup_pending_ = false;
    bool cleanup_stop_ = false;
};

}  // namespace platform::log
