/*
 * Checks how a log record becomes a line of text and how the LOG_ macros pass records to the
 * process-wide sink. The format tests call the formatting functions directly and fix the zone
 * first, because timestamps are written in local time. The facade tests log through the macros;
 * the sink they reach is shared state, so each test has to put the earlier one back. An argument
 * that counts its own formatting shows that a dropped record is never turned into text.
 */
#include "platform/log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>

namespace {

using platform::log::Level;

// Runs a test body with TZ set, restoring it after.
class TzGuard {
  public:
    // The old value is copied before setenv runs, since the pointer from getenv may no longer be
    // valid afterwards. The call to tzset makes the C library take up the new zone.
    explicit TzGuard(const char* tz) {
        if (const char* old = std::getenv("TZ")) {
            old_ = old;
            had_ = true;
        }
        setenv("TZ", tz, 1);
        tzset();
    }
    ~TzGuard() {
        if (had_) {
            setenv("TZ", old_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

  private:
    std::string old_;
    // Tells a TZ that was unset from one that was set to an empty text, so the destructor can
    // restore either state exactly.
    bool had_ = false;
};

std::chrono::system_clock::time_point at(std::int64_t seconds, std::int64_t micros) {
    return std::chrono::system_clock::time_point(std::chrono::seconds(seconds) +
                                                 std::chrono::microseconds(micros));
}

TEST(LogFormat, TimestampCarriesMicrosecondsAndColonOffset) {
    struct Case {
        const char* tz;
        std::int64_t secs;
        std::int64_t micros;
        const char* want;
    };
    // The sign in a TZ value is the reverse of the printed one: "IST-5:30" lies east of UTC and
    // prints +05:30. Microseconds are padded to six digits, so 42 reads 000042, and 999999 does
    // not round up to the next second.
    const Case cases[] = {
        {"UTC0", 0, 0, "1970-01-01 00:00:00.000000 +00:00"},
        {"UTC0", 1798200000, 42, "2026-12-25 12:00:00.000042 +00:00"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1798200000, 999999, "2026-12-25 13:00:00.999999 +01:00"},
        {"IST-5:30", 1798200000, 500000, "2026-12-25 17:30:00.500000 +05:30"},
        {"NST3:30", 1798200000, 1, "2026-12-25 08:30:00.000001 -03:30"},
    };
    for (const auto& c : cases) {
        TzGuard tz(c.tz);
        EXPECT_EQ(c.want, platform::log::format_timestamp(at(c.secs, c.micros))) << c.tz;
    }
}

TEST(LogFormat, LineHasFiveFieldsAndNewline) {
    TzGuard tz("UTC0");
    // The target does not appear in the line. The message is already final text, so its braces are
    // written as they are and not taken as a placeholder.
    platform::log::Record r{Level::warn, "wmx_common::config", "libs/x.cpp",
                            12,          "hello {}",           at(0, 5)};
    EXPECT_EQ("[1970-01-01 00:00:00.000005 +00:00] WARN [libs/x.cpp:12] hello {}\n",
              platform::log::format_line(r));
    r.file = {};
    r.line = 0;
    r.level = Level::trace;
    r.message = "two\nlines";
    // A missing file name gets a placeholder. The line break inside the message is kept, so one
    // record can fill several lines of a file.
    EXPECT_EQ("[1970-01-01 00:00:00.000005 +00:00] TRACE [<unnamed>:0] two\nlines\n",
              platform::log::format_line(r));
}

TEST(LogFormat, LevelNames) {
    EXPECT_EQ("ERROR", platform::log::level_name(Level::error));
    EXPECT_EQ("WARN", platform::log::level_name(Level::warn));
    EXPECT_EQ("INFO", platform::log::level_name(Level::info));
    EXPECT_EQ("DEBUG", platform::log::level_name(Level::debug));
    EXPECT_EQ("TRACE", platform::log::level_name(Level::trace));
}

// The count sits behind a pointer because the formatter receives a const object and still has to
// raise it.
struct Counting {
    int* formatted;
};

}  // namespace

// A specialization of an fmt template cannot be declared inside the unnamed namespace, which is
// why that is closed before this and opened again after it.
template <>
struct fmt::formatter<Counting> : fmt::formatter<std::string_view> {
    auto format(const Counting& c, fmt::format_context& ctx) const {
        ++*c.formatted;
        return fmt::formatter<std::string_view>::format("counted", ctx);
    }
};

namespace {

TEST(LogFacade, RecordsWithoutSinkAreDroppedUnformatted) {
    // Setting a sink returns the one it replaces, which is kept here for the end of the test. The
    // checks in between do not leave the function when they fail, so the restoring call is always
    // reached.
    auto previous = platform::log::set_sink(nullptr);
    int formatted = 0;
    LOG_ERROR("test", "{}", Counting{&formatted});
    EXPECT_EQ(0, formatted);
    platform::log::set_sink(previous);
}

TEST(LogFacade, CaptureKeepsTargetFileLineAndRespectsThreshold) {
    platform::log::ScopedCapture capture(Level::info);
    int formatted = 0;
    // The logging call must stay on the very next line; anything put between the two makes the
    // expected line number wrong.
    const int line = __LINE__ + 1;
    LOG_INFO("wmx_common::config", "stored {}", 3);
    LOG_DEBUG("wmx_common::config", "{}", Counting{&formatted});
    EXPECT_EQ(0, formatted);
    const auto records = capture->records();
    // This has to stop the test on failure, because the checks below read the first record.
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ("stored 3", records[0].message);
    EXPECT_EQ("wmx_common::config", records[0].target);
    EXPECT_EQ(Level::info, records[0].level);
    EXPECT_EQ(static_cast<std::uint32_t>(line), records[0].line);
    // The build strips the source root, so the file reads as a project-relative path.
    EXPECT_EQ("tests/unit/platform/log_test.cpp", records[0].file);
    EXPECT_TRUE(capture->contains("stored 3"));
    // The count compares whole messages: a search for a part would find "stored" in "stored 3" and
    // return 1.
    EXPECT_EQ(0u, capture->count("stored"));
}

TEST(LogFacade, ScopedCaptureRestoresPreviousSink) {
    platform::log::ScopedCapture outer;
    {
        // The inner capture takes the sink over until the block ends. The outer one must then
        // receive records again, without having seen those logged in between.
        platform::log::ScopedCapture inner;
        LOG_WARN("t", "inner");
        EXPECT_TRUE(inner->contains("inner"));
    }
    LOG_WARN("t", "outer");
    EXPECT_THAT(outer->messages(), testing::ElementsAre("outer"));
}

}  // namespace
