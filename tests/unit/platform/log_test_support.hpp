// Helpers for the file-logging tests: a temporary folder under GoogleTest's (with the file
// helpers of tests/support), guards for TZ and other environment variables, a settable clock, UTC
// times and the names and lines of log files.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace log_test {

namespace fs = std::filesystem;

// Sets an environment variable (or unsets it for nullptr) and restores it afterwards; for TZ it
// also makes the C library re-read the zone.
class EnvGuard {
  public:
    EnvGuard(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        set(value);
    }
    ~EnvGuard() { set(old_ ? old_->c_str() : nullptr); }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

  private:
    void set(const char* value) {
        if (value != nullptr) {
            setenv(name_.c_str(), value, 1);
        } else {
            unsetenv(name_.c_str());
        }
        tzset();
    }

    std::string name_;
    std::optional<std::string> old_;
};

// A fresh folder under the test temp folder, removed with everything in it afterwards.
class TempFolder : public test_support::TempDir {
  public:
    TempFolder() : TempDir(testing::TempDir(), "corvex-log") {}
};

using test_support::read_file;
using test_support::write_file;

// A clock the test moves by hand.
struct FakeClock {
    std::chrono::system_clock::time_point now{};
    auto function() {
        return [this] { return now; };
    }
};

inline std::chrono::system_clock::time_point at_seconds(std::int64_t secs,
                                                        std::int64_t micros = 0) {
    return std::chrono::system_clock::time_point(std::chrono::seconds(secs) +
                                                 std::chrono::microseconds(micros));
}

// The names in a folder.
inline std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// The current file of base name "svc".
inline constexpr const char* kCurrent = "svc_rCURRENT.log";

inline std::chrono::system_clock::time_point utc(int year, int month, int day, int hour, int minute,
                                                 int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return std::chrono::system_clock::from_time_t(timegm(&tm));
}

// The messages of the single-line records in a log file.
inline std::vector<std::string> messages_in(const fs::path& path) {
    std::vector<std::string> out;
    std::istringstream in(read_file(path));
    for (std::string line; std::getline(in, line);) {
        const auto at = line.find("] ", line.find(" ["));
        out.push_back(at == std::string::npos ? line : line.substr(at + 2));
    }
    return out;
}

// `count` rotated files of "svc", in order from oldest to newest.
inline std::vector<std::string> make_rotated(const fs::path& folder, int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        names.push_back(fmt::format("svc_r2020-{:02}-{:02}_10-00-00.log", 1 + i / 28, 1 + i % 28));
        write_file(folder / names.back(), "old\n");
    }
    return names;
}

}  // namespace log_test
