// Process-wide log sink, line formatting and the capture sink used by tests.
#include "platform/log.hpp"

#include <ctime>

namespace platform::log {
namespace {

// Never destroyed, so a thread that logs during exit never meets a torn-down sink.
std::atomic<std::shared_ptr<Sink>>& sink_slot() {
    static auto* slot = new std::atomic<std::shared_ptr<Sink>>();
    return *slot;
}

}  // namespace

std::string_view level_name(Level level) {
    switch (level) {
        case Level::error:
            return "ERROR";
        case Level::warn:
            return "WARN";
        case Level::info:
            return "INFO";
        case Level::debug:
            return "DEBUG";
        case Level::trace:
            return "TRACE";
    }
    // Reached only when the value is none of the enumerators above.
    return "TRACE";
}

// Hands the old sink back in the same atomic step, so the caller can reinstall it later, as
// ScopedCapture does.
std::shared_ptr<Sink> set_sink(std::shared_ptr<Sink> sink) {
    return sink_slot().exchange(std::move(sink));
}

std::shared_ptr<Sink> current_sink() {
    return sink_slot().load();
}

bool enabled(Level level, std::string_view target) {
    // The loaded shared_ptr keeps the sink alive during the call, even if another thread replaces
    // it meanwhile.
    auto sink = sink_slot().load();
    return sink && sink->enabled(level, target);
}

// No level check happens here: a record goes to the sink as it is, and is dropped if none is set.
// FileLogger filters again in its write, while CaptureSink stores whatever it receives.
void submit(Record record) {
    if (auto sink = sink_slot().load()) {
        sink->write(record);
    }
}

std::string format_timestamp(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto since_epoch = time.time_since_epoch();
    auto secs = duration_cast<seconds>(since_epoch);
    auto micros = duration_cast<microseconds>(since_epoch - secs).count();
    // duration_cast rounds toward zero. For 0.25 s before 1970 it gives 0 seconds and -250000
    // microseconds, which become -1 second and 750000.
    if (micros < 0) {  // times before 1970 still print a positive fraction
        secs -= seconds(1);
        micros += 1'000'000;
    }
    const std::time_t t = static_cast<std::time_t>(secs.count());
    std::tm local{};
    localtime_r(&t, &local);
    const long offset_min = local.tm_gmtoff / 60;
    // The sign is split off so that hours and minutes are computed from a positive number: -12600
    // s is -210 minutes and prints as -03:30.
    const char sign = offset_min < 0 ? '-' : '+';
    const long abs_min = offset_min < 0 ? -offset_min : offset_min;
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:06} {}{:02}:{:02}",
                       local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                       local.tm_min, local.tm_sec, micros, sign, abs_min / 60, abs_min % 60);
}

std::string format_line(const Record& record) {
    const std::string_view file = record.file.empty() ? std::string_view("<unnamed>") : record.file;
    return fmt::format("[{}] {} [{}:{}] {}\n", format_timestamp(record.time),
                       level_name(record.level), file, record.line, record.message);
}

bool CaptureSink::enabled(Level level, std::string_view) const {
    return level <= threshold_;
}

// Target and file are copied into strings, because the stored entry may outlive the text they were
// taken from.
void CaptureSink::write(const Record& record) {
    std::lock_guard lock(mutex_);
    records_.push_back(Captured{record.level, std::string(record.target), std::string(record.file),
                                record.line, record.message});
}

// Returns a copy made under the lock, so the caller can walk through it while other threads go on
// logging.
std::vector<CaptureSink::Captured> CaptureSink::records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

std::vector<std::string> CaptureSink::messages() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    out.reserve(records_.size());
    for (const auto& r : records_) {
        out.push_back(r.message);
    }
    return out;
}

bool CaptureSink::contains(std::string_view message) const {
    return count(message) > 0;
}

// Counts messages that equal the text exactly; a mere substring does not match, and so neither
// does it in contains.
std::size_t CaptureSink::count(std::string_view message) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& r : records_) {
        n += r.message == message ? 1 : 0;
    }
    return n;
}

void CaptureSink::clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
}

// previous_ is initialised from sink_, so sink_ must be declared first in the class: members are
// initialised in declaration order, not in the order written here.
ScopedCapture::ScopedCapture(Level threshold)
    : sink_(std::make_shared<CaptureSink>(threshold)), previous_(set_sink(sink_)) {}

// Puts back whatever sink was current at construction. Nested captures must therefore end in
// reverse order, or a finished capture's sink is installed again.
ScopedCapture::~ScopedCapture() {
    set_sink(std::move(previous_));
}

}  // namespace platform::log
