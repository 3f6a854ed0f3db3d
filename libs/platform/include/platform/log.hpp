// The log facade every part of the service logs through.
//
// A record has a level, a target (the module path, such as "wmx_common::config"), the source
// file and line of the call and a message. Records go to one process-wide sink; until a sink is
// installed they are dropped without being formatted. The file logger and the test capture sink
// are sinks; each decides which records it takes.
//
//   LOG_WARN("libtarnwick::ipc", "Failed to start ipc_service: {}", err.text);
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace platform::log {

// Ordered from the most to the least severe, so `a <= b` means "a at least as severe as b".
enum class Level : std::uint8_t { error = 1, warn, info, debug, trace };

std::string_view level_name(Level level);  // "ERROR", "WARN", "INFO", "DEBUG", "TRACE"

struct Record {
    Level level;
    std::string_view target;
    std::string_view file;  // empty when the record has none
    std::uint32_t line;     // 0 when the record has none
    std::string message;
    std::chrono::system_clock::time_point time;
};

class Sink {
  public:
    virtual ~Sink() = default;
    // Whether a record of this level and target would be taken; called before formatting.
    virtual bool enabled(Level level, std::string_view target) const = 0;
    virtual void write(const Record& record) = 0;
};

// Installs the process-wide sink (nullptr removes it). Returns the one it replaced.
std::shared_ptr<Sink> set_sink(std::shared_ptr<Sink> sink);
std::shared_ptr<Sink> current_sink();

bool enabled(Level level, std::string_view target);
void submit(Record record);

// "%Y-%m-%d %H:%M:%S%.6f %:z" in local time, e.g. "2026-12-21 13:04:05.000123 +01:00".
std::string format_timestamp(std::chrono::system_clock::time_point time);

// "[{}] {} [{}:{}] {}\n": timestamp, level, file ("<unnamed>" when none), line, message.
std::string format_line(const Record& record);

template <class... Args>
void emit(Level level, std::string_view target, const char* file, std::uint32_t line,
          fmt::format_string<Args...> format, Args&&... args) {
    if (!enabled(level, target)) {
        return;
    }
    submit(Record{level, target, file, line, fmt::format(format, std::forward<Args>(args)...),
                  std::chrono::system_clock::now()});
}

// A sink for tests: keeps every record of a level at least as severe as its threshold.
class CaptureSink : public Sink {
  public:
    struct Captured {
        Level level;
        std::string target;
        std::string file;
        std::uint32_t line;
        std::string message;
    };

    explicit CaptureSink(Level threshold = Level::trace) : threshold_(threshold) {}

    bool enabled(Level level, std::string_view target) const override;
    void write(const Record& record) override;

    std::vector<Captured> records() const;
    // Messages of the captured records, in order.
    std::vector<std::string> messages() const;
    bool contains(std::string_view message) const;
    std::size_t count(std::string_view message) const;
    void clear();

  private:
    Level threshold_;
    mutable std::mutex mutex_;
    std::vector<Captured> records_;
};

// Installs a capture sink for the lifetime of the guard and restores the previous sink after.
class ScopedCapture {
  public:
    explicit ScopedCapture(Level threshold = Level::trace);
    ~ScopedCapture();
    ScopedCapture(const ScopedCapture&) = delete;
    ScopedCapture& operator=(const ScopedCapture&) = delete;

    CaptureSink& sink() { return *sink_; }
    CaptureSink* operator->() { return sink_.get(); }

  private:
    std::shared_ptr<CaptureSink> sink_;
    std::shared_ptr<Sink> previous_;
};

}  // namespace platform::log

#define CORVEX_LOG(level, target, ...) \
    ::platform::log::emit((level), (target), __FILE__, __LINE__, __VA_ARGS__)
#define LOG_ERROR(target, ...) CORVEX_LOG(::platform::log::Level::error, target, __VA_ARGS__)
#define LOG_WARN(target, ...) CORVEX_LOG(::platform::log::Level::warn, target, __VA_ARGS__)
#define LOG_INFO(target, ...) CORVEX_LOG(::platform::log::Level::info, target, __VA_ARGS__)
#define LOG_DEBUG(target, ...) CORVEX_LOG(::platform::log::Level::debug, target, __VA_ARGS__)
#define LOG_TRACE(target, ...) CORVEX_LOG(::platform::log::Level::trace, target, __VA_ARGS__)
