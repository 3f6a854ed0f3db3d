// Starting the process's file logger once, at service start.
//
// `init_log` builds the log specification (the CORVEX_LOG environment variable when it holds a
// valid one, else the built-in default), creates the log folder and installs a `FileLogger` as the
// process-wide sink. It never fails towards the caller and writes no record itself; the slot tells
// whether a logger started. The logger stays installed until the process ends, whatever becomes of
// the handle. Start-up calls it once, under its own once-flag, right after the custom client
// configuration has been applied (so a new app name already names the folder):
//
//   std::optional<platform::log::LoggerHandle> handle;
//   platform::log::init_log(Config::log_path(), "service",
//                           std::filesystem::path(argv[0]).stem().string(), false, handle);
//   handle.reset();  // logging goes on
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/file_logger.hpp"

namespace platform::log {

// Handed back by `init_log` when the logger has started. Dropping it shuts the logger's writers
// down (see `FileLogger::shut_down_writers`); the logger stays installed and keeps logging.
class LoggerHandle {
  public:
    explicit LoggerHandle(std::shared_ptr<FileLogger> logger) : logger_(std::move(logger)) {}
    ~LoggerHandle() { release(); }
    LoggerHandle(LoggerHandle&& other) noexcept = default;
    LoggerHandle& operator=(LoggerHandle&& other) noexcept;
    LoggerHandle(const LoggerHandle&) = delete;
    LoggerHandle& operator=(const LoggerHandle&) = delete;

    FileLogger& logger() const { return *logger_; }

  private:
    void release();

    std::shared_ptr<FileLogger> logger_;  // empty once moved from
};

// The state behind `init_log`: whether a file logger has been installed. The process has one
// (`process_log_setup`); tests make their own.
class LogSetup {
  public:
    explicit LogSetup(Clock clock = [] { return std::chrono::system_clock::now(); })
        : clock_(std::move(clock)) {}

    // Log folder: `log_path` with `name` appended when `name` is not empty. `base_name` is the
    // stem of the executable's file name. `async` selects the asynchronous write mode, which this
    // build serves with the same direct writer (the service never asks for it). On success the
    // slot holds the new handle (any handle held before is dropped first); when the folder cannot
    // be created or is not a folder, the base name is not a plain file name, or a file logger is
    // installed already, nothing is installed and the slot is emptied.
    void init_log(const std::filesystem::path& log_path, std::string_view name,
                  std::string_view base_name, bool async, std::optional<LoggerHandle>& slot);

  private:
    Clock clock_;
    std::mutex mutex_;
    bool installed_ = false;
};

// The process's one `LogSetup`, never destroyed.
LogSetup& process_log_setup();

// `process_log_setup().init_log(...)`.
void init_log(const std::filesystem::path& log_path, std::string_view name,
              std::string_view base_name, bool async, std::optional<LoggerHandle>& slot);

}  // namespace platform::log
