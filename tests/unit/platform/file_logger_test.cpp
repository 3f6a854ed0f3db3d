// Tests of the file logger: line format in the file, rotation of a leftover file and at local
// midnight, the 31-file retention, failures and concurrent writers.
#include "platform/file_logger.hpp"
#include "platform/file_times.hpp"
#include "platform/log_files.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "log_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using log_test::at_seconds;
using log_test::EnvGuard;
using log_test::FakeClock;
using log_test::kCurrent;
using log_test::make_rotated;
using log_test::messages_in;
using log_test::names_in;
using log_test::read_file;
using log_test::TempFolder;
using log_test::utc;
using log_test::write_file;
using platform::log::FileLogger;
using platform::log::FileLoggerOptions;
using platform::log::Level;
using platform::log::Record;
using TimePoint = std::chrono::system_clock::time_point;

// Uses EXPECT because ASSERT needs a void function. A text that does not parse fails the test but
// yields a default spec, so value() is not called on an error.
platform::log::LogSpec spec(const char* text) {
    auto parsed = platform::log::parse_log_spec(text);
    EXPECT_TRUE(parsed.ok()) << text;
    return parsed.ok() ? std::move(parsed).value() : platform::log::LogSpec();
}

// Collects the logger's own error reports.
struct Reports {
    // The report function can be called from more than one thread, so adding a line takes the
    // lock.
    std::mutex mutex;
    std::vector<std::string> lines;
    platform::log::ErrorReport function() {
        // The function keeps a pointer to this object, so a Reports must outlive its logger. The
        // tests declare it first for that reason.
        return [this](std::string_view text) {
            std::lock_guard lock(mutex);
            lines.emplace_back(text);
        };
    }
};

// A logger for base name "svc" in `folder`, with a fake clock.
std::unique_ptr<FileLogger> make_logger(const fs::path& folder, FakeClock& clock,
                                        const char* spec_text = "trace", Reports* reports = nullptr,
                                        platform::log::FileWrite write = nullptr) {
    // A null `reports` or an empty `write` leaves the logger's default for that option in place.
    FileLoggerOptions options{folder, "svc", spec(spec_text), clock.function()};
    if (reports != nullptr) {
        options.report = reports->function();
    }
    if (write) {
        options.write = std::move(write);
    }
    return std::make_unique<FileLogger>(std::move(options));
}

// Target, file and line are fixed, as the tests that use this helper look at messages, times and
// levels.
Record record(const char* message, TimePoint time, Level level = Level::info) {
    return Record{level, "libtarnwick::test", "f.cpp", 1, message, time};
}

// The rotated name that the leftover current file in `folder` will get.
fs::path leftover_rotated_name(const fs::path& folder) {
    // Call this before the logger's first line, while the leftover file is still in place. The
    // name comes from the file's real creation time, not from the fake clock.
    auto created = platform::file_creation_time(folder / kCurrent);
    EXPECT_TRUE(created.ok());
    auto path = platform::log::rotated_log_path(folder, "svc", *created);
    EXPECT_TRUE(path.ok());
    return path->filename();
}

// POSIX time zone strings have their sign reversed, so IST-5:30 lies ahead of UTC. Second
// 1798200000 is 12:00:00 UTC and is written as 17:30:00 +05:30.
TEST(FileLogger, WritesFormattedLinesOnlyForPassingRecords) {
    EnvGuard tz("TZ", "IST-5:30");
    TempFolder dir;
    FakeClock clock{at_seconds(1798200000)};
    // The default level is info, and the noisy target needs error. That drops the debug record by
    // the default and the warning by its target's own rule.
    auto logger = make_logger(dir.path(), clock, "info,libtarnwick::noisy=error");
    // The line break inside the message is written as it is, so one record can take two lines of
    // the file.
    logger->write(Record{Level::info, "libtarnwick::ipc", "src/a.cpp", 7, "hello\nworld",
                         at_seconds(1798200000, 500000)});
    logger->write(Record{Level::debug, "libtarnwick::ipc", "src/a.cpp", 8, "too detailed",
                         at_seconds(1798200001)});
    logger->write(Record{Level::warn, "libtarnwick::noisy", "src/b.cpp", 9, "filtered",
                         at_seconds(1798200001)});
    // An empty file name is written as <unnamed>, and 42 microseconds are padded to six digits,
    // .000042.
    logger->write(Record{Level::error, "x", "", 0, "second", at_seconds(1798200002, 42)});
    EXPECT_EQ(
        "[2026-12-25 17:30:00.500000 +05:30] INFO [src/a.cpp:7] hello\nworld\n"
        "[2026-12-25 17:30:02.000042 +05:30] ERROR [<unnamed>:0] second\n",
        read_file(dir.path() / kCurrent));
}

TEST(FileLogger, MessageFilterKeepsMatchingLinesAndNothingOpensBeforeTheFirstLine) {
    EnvGuard tz("TZ", "UTC0");
    TempFolder dir;
    write_file(dir.path() / kCurrent, "earlier run\n");
    FakeClock clock{utc(2026, 6, 1, 12, 0, 0)};
    // A record must pass both the level and the text after the slash. The debug record below
    // contains "keep" and is still dropped for its level.
    auto logger = make_logger(dir.path(), clock, "info/keep");
    logger->write(record("drop this", clock.now));
    logger->write(record("too detailed, keep", clock.now, Level::debug));
    // Nothing passed yet, so the leftover file is still where it was.
    EXPECT_EQ(std::set<std::string>{kCurrent}, names_in(dir.path()));
    logger->write(record("keep this", clock.now));
    EXPECT_THAT(messages_in(dir.path() / kCurrent), testing::ElementsAre("keep this"));
}

TEST(FileLogger, LeftoverCurrentFileIsRotatedAtTheFirstLine) {
    EnvGuard tz("TZ", "UTC0");
    // The first round finds the rotated name free. The second finds it taken and must keep both
    // old files.
    for (const bool name_taken : {false, true}) {
        TempFolder dir;
        write_file(dir.path() / kCurrent, "earlier run\n");
        const fs::path plain = leftover_rotated_name(dir.path());
        std::string want = plain.string();
        if (name_taken) {
            write_file(dir.path() / plain, "older still\n");
            // Swaps the ending ".log" for one with a restart number: "svc_rX.log" becomes
            // "svc_rX.restart-0000.log".
            want.replace(want.size() - 4, 4, ".restart-0000.log");
        }
        FakeClock clock{utc(2026, 6, 1, 12, 0, 0)};
        auto logger = make_logger(dir.path(), clock);
        logger->write(record("new run", clock.now));

        std::set<std::string> names{kCurrent, want};
        if (name_taken) {
            names.insert(plain.string());
            EXPECT_EQ("older still\n", read_file(dir.path() / plain));
        }
        EXPECT_EQ(names, names_in(dir.path())) << "name taken: " << name_taken;
        EXPECT_EQ("earlier run\n", read_file(dir.path() / want));
        EXPECT_THAT(messages_in(dir.path() / kCurrent), testing::ElementsAre("new run"));
    }
}

TEST(FileLogger, RotatesAtTheFirstLineOfEachNewLocalDay) {
    EnvGuard tz("TZ", "XXX-5");  // UTC+5: local midnight is 19:00 UTC
    TempFolder dir;
    // 18:59:58 UTC is 23:59:58 local time, two seconds before the day changes.
    FakeClock clock{utc(2026, 3, 10, 18, 59, 58)};
    auto logger = make_logger(dir.path(), clock);
    auto log = [&](const char* message) { logger->write(record(message, clock.now)); };

    log("one");
    // The last microsecond of the local day still belongs to the old file.
    clock.now = utc(2026, 3, 10, 18, 59, 59) + std::chrono::microseconds(999999);
    log("two");
    EXPECT_EQ(std::set<std::string>{kCurrent}, names_in(dir.path()));

    clock.now = utc(2026, 3, 10, 19, 0, 0);
    log("three");
    // A rotated file is named after the local time it was started, here that of line "one", not
    // after the moment it was moved.
    const std::string first = "svc_r2026-03-10_23-59-58.log";
    EXPECT_EQ((std::set<std::string>{kCurrent, first}), names_in(dir.path()));
    EXPECT_THAT(messages_in(dir.path() / first), testing::ElementsAre("one", "two"));

    // A new UTC day that is the same local day changes nothing.
    clock.now = utc(2026, 3, 11, 0, 30, 0);
    log("four");
    EXPECT_EQ((std::set<std::string>{kCurrent, first}), names_in(dir.path()));

    // This is 00:00:01 on 12 March local time, so the file holding "three" and "four" is moved.
    clock.now = utc(2026, 3, 11, 19, 0, 1);
    log("five");
    // Named after line "three", which came exactly at local midnight.
    const std::string second = "svc_r2026-03-11_00-00-00.log";
    EXPECT_EQ((std::set<std::string>{kCurrent, first, second}), names_in(dir.path()));
    EXPECT_THAT(messages_in(dir.path() / second), testing::ElementsAre("three", "four"));
    EXPECT_THAT(messages_in(dir.path() / kCurrent), testing::ElementsAre("five"));
}
TEST(FileLogger, FirstLineKeepsThe31NewestRotatedFiles) {
    EnvGuard tz("TZ", "UTC0");
    // Near misses: another base name, a longer one, another extension, and names without a time.
    // They must be neither deleted nor counted towards the 31.
    const std::set<std::string> others = {
        "other_r2019-01-01_10-00-00.log", "svcx_r2019-01-01_10-00-00.log",
        "svc_r2019-01-01_10-00-00.txt", "svc_rnotes.log", "svc_r.log"};
    for (const bool leftover : {false, true}) {
        TempFolder dir;
        const auto rotated = make_rotated(dir.path(), 40);
        for (const auto& name : others) {
            write_file(dir.path() / name, "keep\n");
        }
        std::set<std::string> want = others;
        want.insert(kCurrent);
        if (leftover) {
            write_file(dir.path() / kCurrent, "earlier run\n");
            want.insert(leftover_rotated_name(dir.path()).string());
        }
        // A leftover file is rotated first and takes one of the 31 places. So 10 of 41 files go,
        // against 9 of 40 without it.
        const std::size_t deleted = leftover ? 10 : 9;
        // Relies on make_rotated listing its names oldest first, so that skipping the first ones
        // leaves the newest.
        want.insert(rotated.begin() + static_cast<std::ptrdiff_t>(deleted), rotated.end());

        FakeClock clock{utc(2026, 6, 1, 12, 0, 0)};
        auto logger = make_logger(dir.path(), clock);
        logger->write(record("first", clock.now));
        // The folder is listed right after the first write, so the cleanup must be finished when
        // that write returns.
        EXPECT_EQ(want, names_in(dir.path())) << "leftover: " << leftover;
    }
}

// Starts with exactly 31 rotated files, so the first line deletes nothing and each later day
// change must delete just one.
TEST(FileLogger, CleanupAfterRotationRunsOnItsThreadThenInlineOnceShutDown) {
    EnvGuard tz("TZ", "UTC0");
    TempFolder dir;
    const auto rotated = make_rotated(dir.path(), 31);
    FakeClock clock{utc(2026, 6, 1, 12, 0, 0)};
    auto logger = make_logger(dir.path(), clock);
    logger->write(record("day one", clock.now));
    EXPECT_EQ(32u, names_in(dir.path()).size());  // 31 rotated and the current file

    clock.now = utc(2026, 6, 2, 12, 0, 0);
    logger->write(record("day two", clock.now));
    // The pass it was asked for finishes before the thread ends.
    logger->shut_down_writers();
    // Listing is sound only after the shutdown above, which waits for the cleanup thread. Rotation
    // made 32 rotated files, and removing the oldest leaves 31 and the current one.
    auto names = names_in(dir.path());
    EXPECT_EQ(32u, names.size());
    EXPECT_FALSE(names.contains(rotated[0]));
    EXPECT_TRUE(names.contains("svc_r2026-06-01_12-00-00.log"));

    clock.now = utc(2026, 6, 3, 12, 0, 0);
    // With the cleanup thread gone, the deletion happens within this call, and the folder can be
    // listed without waiting.
    logger->write(record("day three", clock.now));
    names = names_in(dir.path());
    EXPECT_EQ(32u, names.size());
    EXPECT_FALSE(names.contains(rotated[1]));
    EXPECT_TRUE(names.contains("svc_r2026-06-02_12-00-00.log"));
}

TEST(FileLogger, FailedOpenLosesOnlyThatLine) {
    EnvGuard tz("TZ", "UTC0");
    TempFolder dir;
    // The logs go to a subfolder, which the test can remove and create again.
    const fs::path folder = dir.path() / "logs";
    fs::create_directory(folder);
    FakeClock clock{utc(2026, 6, 1, 12, 0, 0)};
    Reports reports;
    auto logger = make_logger(folder, clock, "trace", &reports);

    // This works because the folder is still empty: the logger opens its file at the first line,
    // not when it is built. That first open then fails.
    fs::remove(folder);
    logger->write(record("lost", clock.now));
    ASSERT_EQ(1u, reports.lines.size());
    EXPECT_THAT(reports.lines[0], testing::HasSubstr("cannot create"));

    fs::create_directory(folder);
    // The failure is not remembered. The next line tries to open the file again and adds no
    // report.
    logger->write(record("kept", clock.now));
    EXPECT_THAT(messages_in(folder / kCurrent), testing::ElementsAre("kept"));
    EXPECT_EQ(1u, reports.lines.size());
}

TEST(FileLogger, FailedWriteLosesOnlyThatLine) {
    EnvGuard tz("TZ", "UTC0");
    TempFolder dir;
    FakeClock clock{utc(2026, 6, 1, 12, 0, 0)};
    Reports reports;
    bool interrupted_once = false;
    // "full" lines meet a full disk, "slow" ones an interrupted call first, all go in pieces.
    auto write = [&](int fd, const char* data, std::size_t size) -> long {
        const std::string_view text(data, size);
        // The call fails before a byte is written, so no part of this line reaches the file.
        if (text.find("full") != std::string_view::npos) {
            errno = ENOSPC;
            return -1;
        }
        // The flag lets the interruption happen once. Without it, a logger that repeats
        // interrupted calls would never get this line out.
        if (text.find("slow") != std::string_view::npos && !interrupted_once) {
            interrupted_once = true;
            errno = EINTR;
            return -1;
        }
        // At most five bytes go out per call, so a line is whole only if the logger carries on
        // where the short write ended.
        return platform::log::posix_write(fd, data, std::min<std::size_t>(size, 5));
    };
    auto logger = make_logger(dir.path(), clock, "trace", &reports, write);
    for (const char* message : {"first", "disk full", "slow but whole", "last"}) {
        logger->write(record(message, clock.now));
    }
    EXPECT_THAT(messages_in(dir.path() / kCurrent),
                testing::ElementsAre("first", "slow but whole", "last"));
    ASSERT_EQ(1u, reports.lines.size());
    EXPECT_THAT(reports.lines[0], testing::HasSubstr("cannot write"));
}

TEST(FileLogger, CurrentFileRemovedBeforeADayChangeStartsAFreshOne) {
    EnvGuard tz("TZ", "UTC0");
    TempFolder dir;
    FakeClock clock{utc(2026, 6, 1, 12, 0, 0)};
    Reports reports;
    auto logger = make_logger(dir.path(), clock, "trace", &reports);
    auto log = [&](const char* message) { logger->write(record(message, clock.now)); };
    log("day one");
    // The open descriptor outlives the removed name, so the trouble first appears when the day
    // change tries to move the file.
    fs::remove(dir.path() / kCurrent);

    clock.now = utc(2026, 6, 2, 12, 0, 0);
    // The failed move costs this line and gives one report. The next line opens a new file.
    log("lost: its file cannot be moved");
    log("day two");
    log("day two, later");
    EXPECT_EQ(std::set<std::string>{kCurrent}, names_in(dir.path()));
    EXPECT_THAT(messages_in(dir.path() / kCurrent),
                testing::ElementsAre("day two", "day two, later"));
    ASSERT_EQ(1u, reports.lines.size());
    EXPECT_THAT(reports.lines[0], testing::HasSubstr("cannot move"));

    // The fresh file rotates at the next day change as any other.
    clock.now = utc(2026, 6, 3, 12, 0, 0);
    log("day three");
    // Named after the time the fresh file was started, noon on 2 June, not after the removed one.
    const std::string second = "svc_r2026-06-02_12-00-00.log";
    EXPECT_EQ((std::set<std::string>{kCurrent, second}), names_in(dir.path()));
    EXPECT_THAT(messages_in(dir.path() / second),
                testing::ElementsAre("day two", "day two, later"));
    EXPECT_THAT(messages_in(dir.path() / kCurrent), testing::ElementsAre("day three"));
    EXPECT_EQ(1u, reports.lines.size());
}

TEST(FileLogger, FailedMoveKeepsTheOpenFileAndIsTriedOncePerNewDay) {
    EnvGuard tz("TZ", "UTC0");
    TempFolder dir;
    // The current file's name fits in a file name, the longer rotated name does not, so every
    // move fails (ENAMETOOLONG) while the file stays where it is.
    const std::string base(235, 'b');
    FakeClock clock{utc(2026, 6, 1, 12, 0, 0)};
    Reports reports;
    // Built without make_logger, which fixes the base name to "svc". The rotated name adds 25
    // characters, "_r2026-06-01_12-00-00.log", and 235 + 25 = 260 is over the usual limit of 255.
    FileLoggerOptions options{dir.path(), base, spec("trace"), clock.function()};
    options.report = reports.function();
    FileLogger logger(std::move(options));
    auto log = [&](const char* message) { logger.write(record(message, clock.now)); };
    const fs::path current = platform::log::current_log_path(dir.path(), base);
    log("day one");

    clock.now = utc(2026, 6, 2, 12, 0, 0);
    log("lost at the first day change");
    log("day two");
    log("day two, later");
    // Three lines were written on the new day and one report came, so the move was not tried again
    // for the later two.
    EXPECT_EQ(1u, reports.lines.size());
    // The next local day brings one more try, which fails in the same way and costs one more line.
    clock.now = utc(2026, 6, 3, 0, 0, 1);
    log("lost at the second day change");
    log("day three");

    EXPECT_EQ(std::set<std::string>{current.filename().string()}, names_in(dir.path()));
    // Since the file was never moved, lines of three days stand in it, without the two lost at the
    // day changes.
    EXPECT_THAT(messages_in(current),
                testing::ElementsAre("day one", "day two", "day two, later", "day three"));
    ASSERT_EQ(2u, reports.lines.size());
    for (const auto& line : reports.lines) {
        EXPECT_THAT(line, testing::HasSubstr("cannot move"));
    }
}

TEST(FileLogger, ConcurrentLinesNeverInterleave) {
    TempFolder dir;
    FakeClock clock{utc(2026, 6, 1, 12, 0, 0)};
    // Small pieces and a yield between them give other writers every chance to cut in.
    auto write = [](int fd, const char* data, std::size_t size) -> long {
        std::this_thread::yield();
        // A line has over 1000 characters, so it takes at least 16 calls, with a yield before
        // each. Writers not held off for the whole line would mix their pieces.
        return platform::log::posix_write(fd, data, std::min<std::size_t>(size, 64));
    };
    auto logger = make_logger(dir.path(), clock, "trace", nullptr, write);
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    auto message = [](int t, int i) {
        return fmt::format("T{} L{} {}", t, i, std::string(1000, static_cast<char>('a' + t)));
    };
    // The latch holds the threads until the last one is ready, so that their writes overlap.
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < kLines; ++i) {
                // The temporary string behind c_str() lives until the write call returns.
                logger->write(record(message(t, i).c_str(), clock.now));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::vector<int> next(kThreads, 0);  // each thread's lines keep their order
    const auto lines = messages_in(dir.path() / kCurrent);
    // 8 threads of 200 lines make 1600. A lost or broken line would change the count.
    ASSERT_EQ(static_cast<std::size_t>(kThreads * kLines), lines.size());
    for (const auto& line : lines) {
        // Messages begin with "T" and the thread number, so index 1 is its digit. This holds for
        // up to ten threads. A line too short to have one gives -1, which the next check rejects
        // before it is used as an index.
        const int t = line.size() > 1 ? line[1] - '0' : -1;
        ASSERT_TRUE(t >= 0 && t < kThreads) << line.substr(0, 40);
        // Comparing with the whole expected message catches a torn, missing or reordered line of
        // that thread.
        ASSERT_EQ(message(t, next[t]), line);
        ++next[t];
    }
}

}  // namespace
