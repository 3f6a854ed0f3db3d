// Setting up the process's file logger: specification, folder, installation, handle.
#include "platform/log_init.hpp"

#include <cstdlib>
#include <system_error>

namespace platform::log {
namespace {

namespace fs = std::filesystem;

// The folder exists as a folder afterwards, or the logger cannot start.
bool make_folder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    return fs::is_directory(folder, ec);
}

// The base name ends up inside file names, so it must be one plain path component.
bool is_plain_file_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

}  // namespace

LoggerHandle& LoggerHandle::operator=(LoggerHandle&& other) noexcept {
    if (this != &other) {
        release();
        logger_ = std::move(other.logger_);
    }
    return *this;
}

void LoggerHandle::release() {
    if (logger_) {
        logger_->shut_down_writers();
        logger_.reset();
    }
}

void LogSetup::init_log(const fs::path& log_path, std::string_view name, std::string_view base_name,
                        [[maybe_unused]] bool async, std::optional<LoggerHandle>& slot) {
    const fs::path folder = name.empty() ? log_path : log_path / name;
    auto spec = select_log_spec(std::getenv(kLogSpecEnvVar));
    if (!spec) {
        return;  // the built-in text did not parse: no logger, slot as it was
    }
    std::lock_guard lock(mutex_);
    if (installed_ || !is_plain_file_name(base_name) || !make_folder(folder)) {
        slot.reset();
        return;
    }
    auto logger = std::make_shared<FileLogger>(FileLoggerOptions{
        folder, std::string(base_name), std::move(spec).value(), clock_, report_to_stderr});
    set_sink(logger);
    installed_ = true;
    slot.reset();
    slot.emplace(std::move(logger));
}

LogSetup& process_log_setup() {
    static auto* setup = new LogSetup();
    return *setup;
}

void init_log(const fs::path& log_path, std::string_view name, std::string_view base_name,
              bool async, std::optional<LoggerHandle>& slot) {
    process_log_setup().init_log(log_path, name, base_name, async, slot);
}

}  // namespace platform::log
