// Tests of the file logger and its set-up: line format in the file, rotation of a leftover file
// and at local midnight, the ".restart-" names, the 31-file retention, failures, `init_log` and
// its handle, and concurrent writers.
#include "platform/file_logger.hpp"
#include "platform/file_times.hpp"
#include "platform/log_files.hpp"
#include "platform/log_init.hpp"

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
using log_test::names_in;
using log_test::read_file;
using log_test::TempFolder;
using log_test::write_file;
using platform::log::FileLogger;
using platform::log::FileLoggerOptions;
using platform::log::Level;
using platform::log::LoggerHandle;
using platform::log::LogSetup;
using platform::log::Record;
using TimePoint = std::chrono::system_clock::time_point;

// The file being written for base name "svc". Rotated files share the "svc_r" start and have a
// date and time in place of CURRENT.
constexpr const char* kCurrent = "svc_rCURRENT.log";

// tm counts years from 1900 and months from 0, so June 2026 becomes 126 and 5. timegm reads the
// fields as UTC whatever TZ says, so the instants stay the same when a test changes the time zone.
TimePoint utc(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return std::chrono::system_clock::from_time_t(timegm(&tm));
}

// A text that does not parse fails the test but does not stop it; the caller goes on with a
// default spec.
platform::log::LogSpec spec(const char* text) {
    auto parsed = platform::log::parse_log_spec(text);
    EXPECT_TRUE(parsed.ok()) << text;
    return parsed.ok() ? std::move(parsed).value() : platform::log::LogSpec();
}

// Collects the logger's own error reports.
struct Reports {
    std::mutex mutex;
    std::vector<std::string> lines;
    platform::log::ErrorReport function() {
        // The function keeps a pointer to this object, so the Reports must outlive the logger. The
        // tests declare it before the logger, which destroys it after.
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
    FileLoggerOptions options{folder, "svc", spec(spec_text), clock.function()};
    if (reports != nullptr) {
        options.report = reports->function();
    }
    // Without a write function the option keeps its default, so tests that do not fake the writing
    // use the logger's own.
    if (write) {
        options.write = std::move(write);
    }
    return std::make_unique<FileLogger>(std::move(options));
}

Record record(const char* message, TimePoint time, Level level = Level::info) {
    return Record{level, "libtarnwick::test", "f.cpp", 1, message, time};
}

// The messages of the single-line records in a log file.
std::vector<std::string> messages_in(const fs::path& path) {
    std::vector<std::string> out;
    std::istringstream in(read_file(path));
    for (std::string line; std::getline(in, line);) {
        // A line looks like "[time] INFO [f.cpp:1] one". The opening bracket has no space before
        // it, so the first " [" is the one of the source position, and the "] " after that ends
        // the prefix; two characters on, "one" begins. A line without this shape is returned
        // whole, so it shows up in a comparison.
        const auto at = line.find("] ", line.find(" ["));
        out.push_back(at == std::string::npos ? line : line.substr(at + 2));
    }
    return out;
}

// The rotated name that the leftover current file in `folder` will get.
fs::path leftover_rotated_name(const fs::path& folder) {
    // The name comes from the file's real creation time and not from the fake clock. It must be
    // worked out before the logger writes, since after that the current file is a new one.
    auto created = platform::file_creation_time(folder / kCurrent);
    EXPECT_TRUE(created.ok());
    auto path = platform::log::rotated_log_path(folder, "svc", *created);
    EXPECT_TRUE(path.ok());
    return path->filename();
}

TEST(FileLogger, WritesFormattedLinesOnlyForPassingRecords) {
    // POSIX zone strings count westwards, so "-5:30" means 5:30 ahead of UTC.
    EnvGuard tz("TZ", "IST-5:30");
    TempFolder dir;
    FakeClock clock{at_seconds(1798200000)};
    // The default level is info, and one target is held to error. So the debug record fails the
    // default, the warning fails its target's own level, and the error for the unrelated target
    // "x" passes.
    auto logger = make_logger(dir.path(), clock, "info,libtarnwick::noisy=error");
    logger->write(Record{Level::info, "libtarnwick::ipc", "src/a.cpp", 7, "hello\nworld",
                         at_seconds(1798200000, 500000)});
    logger->write(Record{Level::debug, "libtarnwick::ipc", "src/a.cpp", 8, "too detailed",
                         at_seconds(1798200001)});
    logger->write(Record{Level::warn, "libtarnwick::noisy", "src/b.cpp", 9, "filtered",
                         at_seconds(1798200001)});
    // The empty file name is printed as "<unnamed>", and 42 microseconds must be padded to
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
    // The part after the slash filters on the message text. A record has to pass both tests: the
    // first below has the level but not the word, the second has the word but not the level.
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
    // The second round puts a file under the rotated name beforehand, so the leftover has to take
    // a restart name and must not overwrite it.
    for (const bool name_taken : {false, true}) {
        TempFolder dir;
        write_file(dir.path() / kCurrent, "earlier run\n");
        const fs::path plain = leftover_rotated_name(dir.path());
        std::string want = plain.string();
        if (name_taken) {
            write_file(dir.path() / plain, "older still\n");
            // The last four characters are ".log", and the restart counter goes in front of them.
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
    FakeClock clock{utc(2026, 3, 10, 18, 59, 58)};
    auto logger = make_logger(dir.path(), clock);
    // The time is read from the clock at each call, so moving clock.now between calls is enough to
    // change the day.
    auto log = [&](const char* message) { logger->write(record(message, clock.now)); };

    log("one");
    // This is the last microsecond of the local day, 23:59:59.999999 on 10 March, so there must be
    // no rotation yet.
    clock.now = utc(2026, 3, 10, 18, 59, 59) + std::chrono::microseconds(999999);
    log("two");
    EXPECT_EQ(std::set<std::string>{kCurrent}, names_in(dir.path()));

    clock.now = utc(2026, 3, 10, 19, 0, 0);
    log("three");
    // The name carries the local time at which the file was started, 18:59:58 UTC plus five hours,
    // and not the time of the rotation.
    const std::string first = "svc_r2026-03-10_23-59-58.log";
    EXPECT_EQ((std::set<std::string>{kCurrent, first}), names_in(dir.path()));
    EXPECT_THAT(messages_in(dir.path() / first), testing::ElementsAre("one", "two"));

    // A new UTC day that is the same local day changes nothing.
    clock.now = utc(2026, 3, 11, 0, 30, 0);
    log("four");
    EXPECT_EQ((std::set<std::string>{kCurrent, first}), names_in(dir.path()));

    clock.now = utc(2026, 3, 11, 19, 0, 1);
    log("five");
    // The file was started by "three" at 19:00:00 UTC, which is midnight at the start of 11 March
    // local time.
    const std::string second = "svc_r2026-03-11_00-00-00.log";
    EXPECT_EQ((std::set<std::string>{kCurrent, first, second}), names_in(dir.path()));
    EXPECT_THAT(messages_in(dir.path() / second), testing::ElementsAre("three", "four"));
    EXPECT_THAT(messages_in(dir.path() / kCurrent), testing::ElementsAre("five"));
}

TEST(LogFiles, RotatedNameTakesTheNextRestartCounter) {
    EnvGuard tz("TZ", "UTC0");
    const TimePoint created = utc(2026, 3, 10, 12, 34, 56);
    const std::string stem = "svc_r2026-03-10_12-34-56";
    struct Case {
        std::vector<std::string> existing;
        std::string want;
    };
    // The next counter is one above the highest in use and gaps stay open: 0000 and 0002 give
    // 0003. Compressed files count, both for the plain name and for the counter. Another
    // extension, a counter that is no number and another base name are ignored.
    const Case cases[] = {
        {{}, stem + ".log"},
        {{kCurrent, "other_r2026-03-10_12-34-56.log"}, stem + ".log"},
        {{stem + ".log"}, stem + ".restart-0000.log"},
        {{stem + ".log.gz"}, stem + ".restart-0000.log"},
        {{stem + ".log", stem + ".restart-0000.log", stem + ".restart-0002.log"},
         stem + ".restart-0003.log"},
        {{stem + ".log", stem + ".restart-0007.log.gz"}, stem + ".restart-0008.log"},
        {{stem + ".log", stem + ".restart-0009.txt", stem + ".restart-x.log",
          "other_r2026-03-10_12-34-56.restart-0005.log"},
         stem + ".restart-0000.log"},
        // The counter only matters once the plain name is taken.
        {{stem + ".restart-0004.log"}, stem + ".log"},
    };
    for (const auto& c : cases) {
        TempFolder dir;
        for (const auto& name : c.existing) {
            write_file(dir.path() / name, "x");
        }
        auto path = platform::log::rotated_log_path(dir.path(), "svc", created);
        ASSERT_TRUE(path.ok());
        EXPECT_EQ(dir.path() / c.want, *path) << testing::PrintToString(c.existing);
    }
}

TEST(LogFiles, RotatedNameUsesLocalTime) {
    // This zone is 3:30 behind UTC, so 02:00:05 on 1 January becomes 22:30:05 on the day before,
    // which changes the day, the month and the year in the name.
    EnvGuard tz("TZ", "NST3:30");
    TempFolder dir;
    auto path = platform::log::rotated_log_path(dir.path(), "svc", utc(2026, 1, 1, 2, 0, 5));
    ASSERT_TRUE(path.ok());
    EXPECT_EQ("svc_r2025-12-31_22-30-05.log", path->filename());
}

TEST(LogFiles, CreationTimeOfANewFileIsNow) {
    TempFolder dir;
    // Two seconds of slack on either side allow for file timestamps that are coarser than the
    // system clock.
    const auto before = std::chrono::system_clock::now() - std::chrono::seconds(2);
    write_file(dir.path() / "f", "x");
    const auto after = std::chrono::system_clock::now() + std::chrono::seconds(2);
    auto created = platform::file_creation_time(dir.path() / "f");
    ASSERT_TRUE(created.ok());
    EXPECT_GE(*created, before);
    EXPECT_LE(*created, after);
    EXPECT_FALSE(platform::file_creation_time(dir.path() / "missing").ok());
}

// 40 rotated files of "svc", in order from oldest to newest.
std::vector<std::string> make_rotated(const fs::path& folder, int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        // With 28 days to a month all dates are valid: index 27 gives 01-28, index 28 gives 02-01
        // and index 39 gives 02-12. The numbers are zero-padded, so the order of the names is the
        // order of age.
        names.push_back(fmt::format("svc_r2020-{:02}-{:02}_10-00-00.log", 1 + i / 28, 1 + i % 28));
        write_file(folder / names.back(), "old\n");
    }
    return names;
}

TEST(FileLogger, FirstLineKeepsThe31NewestRotatedFiles) {
    EnvGuard tz("TZ", "UTC0");
    // These names come close to the pattern but are no rotated files of "svc". Those with a date
    // are older than the rotated ones, so they would be the first to go if they were counted.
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
            // The leftover is moved before the cleanup and counts as a rotated file. Its real
            // creation date is later than the 2020 names, so it is among the files that stay.
            want.insert(leftover_rotated_name(dir.path()).string());
        }
        // Of 40 rotated files 31 stay, so 9 go. The moved leftover makes 41, so 10 go. The current
        // file does not count towards the 31.
        const std::size_t deleted = leftover ? 10 : 9;
        want.insert(rotated.begin() + static_cast<std::ptrdiff_t>(deleted), rotated.end());

        FakeClock clock{utc(2026, 6, 1, 12, 0, 0)};
        auto logger = make_logger(dir.path(), clock);
        logger->write(record("first", clock.now));
        // The folder is read straight after the write with no wait, so the cleanup of the first
        // line has to be finished when write returns.
        EXPECT_EQ(want, names_in(dir.path())) << "leftover: " << leftover;
    }
}

TEST(FileLogger, CleanupAfterRotationRunsOnItsThreadThenInlineOnceShutDown) {
    EnvGuard tz("TZ", "UTC0");
    TempFolder dir;
    // Exactly at the limit, so the first line deletes nothing, and each later rotation pushes out
    // exactly one file.
    const auto rotated = make_rotated(dir.path(), 31);
    FakeClock clock{utc(2026, 6, 1, 12, 0, 0)};
    auto logger = make_logger(dir.path(), clock);
    logger->write(record("day one", clock.now));
    EXPECT_EQ(32u, names_in(dir.path()).size());  // 31 rotated and the current file

    // The rotation makes 32 rotated files, so the oldest has to go. The cleanup runs on another
    // thread, so the folder is looked at after the shutdown, which waits for it.
    clock.now = utc(2026, 6, 2, 12, 0, 0);
    logger->write(record("day two", clock.now));
    // The pass it was asked for finishes before the thread ends.
    logger->shut_down_writers();
    auto names = names_in(dir.path());
    EXPECT_EQ(32u, names.size());
    EXPECT_FALSE(names.contains(rotated[0]));
    EXPECT_TRUE(names.contains("svc_r2026-06-01_12-00-00.log"));

    // Logging still works after the shutdown. With the cleanup thread gone the writer does the
    // pass itself, so the names can be read at once.
    clock.now = utc(2026, 6, 3, 12, 0, 0);
    logger->write(record("day three", clock.now));
    names = names_in(dir.path());
    EXPECT_EQ(32u, names.size());
    EXPECT_FALSE(names.contains(rotated[1]));
    EXPECT_TRUE(names.contains("svc_r2026-06-02_12-00-00.log"));
}

TEST(LogFiles, CompressedFilesComeAfterPlainOnesWhateverTheirNames) {
    TempFolder dir;
    // These plain files date from 2020 and the compressed ones from 2025. By date alone the
    // compressed files would all stay; instead the 30 plain ones come first and leave one place.
    const auto plain = make_rotated(dir.path(), 30);
    std::vector<std::string> gz;
    for (int i = 0; i < 5; ++i) {
        gz.push_back(fmt::format("svc_r2025-01-0{}_10-00-00.log.gz", i + 1));
        write_file(dir.path() / gz.back(), "z");
    }
    ASSERT_TRUE(platform::log::remove_old_log_files(dir.path(), "svc", 31).ok());
    std::set<std::string> want(plain.begin(), plain.end());
    want.insert(gz.back());  // the newest compressed file is the 31st
    EXPECT_EQ(want, names_in(dir.path()));
}

TEST(LogFiles, FailedDeleteEndsThePass) {
    TempFolder dir;
    const auto names = make_rotated(dir.path(), 4);
    // A non-empty folder under a rotated name cannot be deleted.
    fs::remove(dir.path() / names[1]);
    fs::create_directory(dir.path() / names[1]);
    write_file(dir.path() / names[1] / "inside", "x");

    // With one file to keep, the pass goes from newer to older: names[3] stays, names[2] is
    // deleted, names[1] fails and names[0] is not reached, though it could have been deleted.
    auto status = platform::log::remove_old_log_files(dir.path(), "svc", 1);
    EXPECT_FALSE(status.ok());
    EXPECT_EQ((std::set<std::string>{names[0], names[1], names[3]}), names_in(dir.path()));
}

TEST(FileLogger, FailedOpenLosesOnlyThatLine) {
    EnvGuard tz("TZ", "UTC0");
    TempFolder dir;
    const fs::path folder = dir.path() / "logs";
    fs::create_directory(folder);
    FakeClock clock{utc(2026, 6, 1, 12, 0, 0)};
    Reports reports;
    auto logger = make_logger(folder, clock, "trace", &reports);

    // The logger opens its file at the first line, so taking the folder away now makes that open
    // fail.
    fs::remove(folder);
    logger->write(record("lost", clock.now));
    ASSERT_EQ(1u, reports.lines.size());
    EXPECT_THAT(reports.lines[0], testing::HasSubstr("cannot create"));

    fs::create_directory(folder);
    // The failed open leaves the logger usable: the next line tries again and adds no second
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
        // The fault depends on the text, so it hits that one line whichever call it comes in.
        if (text.find("full") != std::string_view::npos) {
            errno = ENOSPC;
            return -1;
        }
        // The interruption happens a single time. The logger has to repeat the call, and the line
        // must arrive whole and without a report.
        if (text.find("slow") != std::string_view::npos && !interrupted_once) {
            interrupted_once = true;
            errno = EINTR;
            return -1;
        }
        // At most five bytes are taken per call, so the logger has to go on with the rest until
        // the line is complete.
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
    // The logger still has the file open, but there is no longer a name to move at the next day
    // change.
    fs::remove(dir.path() / kCurrent);

    clock.now = utc(2026, 6, 2, 12, 0, 0);
    log("lost: its file cannot be moved");
    log("day two");
    log("day two, later");
    // The failed move leaves no rotated file behind, and the line that met it is the one that is
    // lost. The next line starts the fresh file.
    EXPECT_EQ(std::set<std::string>{kCurrent}, names_in(dir.path()));
    EXPECT_THAT(messages_in(dir.path() / kCurrent),
                testing::ElementsAre("day two", "day two, later"));
    ASSERT_EQ(1u, reports.lines.size());
    EXPECT_THAT(reports.lines[0], testing::HasSubstr("cannot move"));

    // The fresh file rotates at the next day change as any other.
    clock.now = utc(2026, 6, 3, 12, 0, 0);
    log("day three");
    // The name shows when the fresh file was started, which was at "day two" on 2 June.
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
    // The base of 235 characters gives 248 with "_rCURRENT.log", but 260 with a date, a time and
    // the extension, past the usual limit of 255.
    FakeClock clock{utc(2026, 6, 1, 12, 0, 0)};
    Reports reports;
    FileLoggerOptions options{dir.path(), base, spec("trace"), clock.function()};
    options.report = reports.function();
    // The logger is built by hand because make_logger always uses the base name "svc".
    FileLogger logger(std::move(options));
    auto log = [&](const char* message) { logger.write(record(message, clock.now)); };
    const fs::path current = platform::log::current_log_path(dir.path(), base);
    log("day one");

    clock.now = utc(2026, 6, 2, 12, 0, 0);
    log("lost at the first day change");
    log("day two");
    log("day two, later");
    // The two lines after the failed move cause no new report, so the logger does not try the move
    // again on the same day.
    EXPECT_EQ(1u, reports.lines.size());
    clock.now = utc(2026, 6, 3, 0, 0, 1);
    log("lost at the second day change");
    log("day three");

    EXPECT_EQ(std::set<std::string>{current.filename().string()}, names_in(dir.path()));
    // Apart from the line lost at each day change, the lines of all three days end up in the one
    // file that stayed open.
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
        return platform::log::posix_write(fd, data, std::min<std::size_t>(size, 64));
    };
    auto logger = make_logger(dir.path(), clock, "trace", nullptr, write);
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    // A message has over 1000 characters, so in pieces of 64 it takes at least 16 calls to write.
    // The filler letter differs per thread, so a foreign piece inside a line would show.
    auto message = [](int t, int i) {
        return fmt::format("T{} L{} {}", t, i, std::string(1000, static_cast<char>('a' + t)));
    };
    // The latch holds all threads until the last one is ready, so their writes overlap from the
    // start.
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop goes on changing it; the rest is
        // shared by reference and outlives the joins.
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < kLines; ++i) {
                logger->write(record(message(t, i).c_str(), clock.now));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::vector<int> next(kThreads, 0);  // each thread's lines keep their order
    const auto lines = messages_in(dir.path() / kCurrent);
    ASSERT_EQ(static_cast<std::size_t>(kThreads * kLines), lines.size());
    for (const auto& line : lines) {
        // The number is the one digit after the "T", which is enough while there are fewer than
        // ten threads. Any other text gives a number out of range and stops the test before it is
        // used as an index.
        const int t = line.size() > 1 ? line[1] - '0' : -1;
        ASSERT_TRUE(t >= 0 && t < kThreads) << line.substr(0, 40);
        // Comparing the whole line with the next one due from its thread finds mixed, missing and
        // reordered lines in one check.
        ASSERT_EQ(message(t, next[t]), line);
        ++next[t];
    }
}

// Puts the process-wide sink back as it was when the test began.
class SinkGuard {
  public:
    // The shared pointer keeps the earlier sink alive while a test has another one installed.
    SinkGuard() : previous_(platform::log::current_sink()) {}
    ~SinkGuard() { platform::log::set_sink(previous_); }

  private:
    std::shared_ptr<platform::log::Sink> previous_;
};

// A logger that nothing installs, for a handle that a slot already holds.
std::shared_ptr<FileLogger> held_logger(const fs::path& folder) {
    // The clock is fixed at the epoch, because the tests send no records through this logger.
    return std::make_shared<FileLogger>(
        FileLoggerOptions{folder, "held", platform::log::LogSpec(), [] { return TimePoint(); }});
}

TEST(InitLog, FolderThatCannotBeMadeLeavesNoLogger) {
    TempFolder dir;
    write_file(dir.path() / "blocker", "a file\n");
    struct Case {
        fs::path log_path;
        const char* name;
    };
    const Case cases[] = {
        {dir.path() / "blocker", "service"},  // the parent is a file
        {dir.path(), "blocker"},              // the folder is a file
        {dir.path() / "blocker" / "Logs", ""},
    };
    for (const auto& c : cases) {
        // The capture is the installed sink here, so the test can show that a failed set-up leaves
        // it in place and that logging goes on working.
        platform::log::ScopedCapture capture;
        FakeClock clock;
        std::optional<LoggerHandle> slot;
        // The slot starts out filled, so finding it empty afterwards proves that init_log cleared
        // it and did not just leave it alone.
        slot.emplace(held_logger(dir.path()));
        LogSetup setup(clock.function());
        setup.init_log(c.log_path, c.name, "svc", false, slot);
        EXPECT_FALSE(slot.has_value()) << c.log_path;
        EXPECT_EQ(&capture.sink(), platform::log::current_sink().get());
        LOG_ERROR("libtarnwick::test", "still fine");
        EXPECT_TRUE(capture->contains("still fine"));
    }
}

TEST(InitLog, InstallsTheFileLoggerWithTheEnvironmentSpec) {
    EnvGuard tz("TZ", "UTC0");
    struct Case {
        const char* env;  // nullptr: unset
        std::vector<std::string> want;
    };
    // A text that does not parse counts as unset. The built-in spec lets debug through for the
    // service target and warnings for the library one. "trace/library" passes all levels but
    // filters on the message, so the two "service" lines drop out.
    const Case cases[] = {
        {nullptr, {"service debug", "service error", "library warn"}},
        {"a=b=c", {"service debug", "service error", "library warn"}},
        {"error", {"service error"}},
        {"trace/library", {"library debug", "library warn"}},
    };
    for (const auto& c : cases) {
        EnvGuard env(platform::log::kLogSpecEnvVar, c.env);
        TempFolder dir;
        SinkGuard sink_guard;
        FakeClock clock{utc(2026, 6, 1, 12, 0, 0)};
        LogSetup setup(clock.function());
        std::optional<LoggerHandle> slot;
        // The parents of the folder are made too.
        setup.init_log(dir.path() / "Library/Logs/Corvex", "service", "corvex-service", false,
                       slot);
        ASSERT_TRUE(slot.has_value());
        EXPECT_EQ(&slot->logger(), platform::log::current_sink().get());
        LOG_DEBUG("libtarnwick::ipc", "service debug");
        LOG_ERROR("libtarnwick::ipc", "service error");
        LOG_DEBUG("boost::beast::http", "library debug");
        LOG_WARN("boost::beast::http", "library warn");
        // The folder is the log path plus the name given to init_log, and the base name starts the
        // file name.
        const fs::path file =
            dir.path() / "Library/Logs/Corvex/service/corvex-service_rCURRENT.log";
        EXPECT_EQ(c.want, messages_in(file)) << (c.env ? c.env : "unset");
    }
}

TEST(InitLog, RecordsAfterTheHandleIsDroppedStillReachTheFile) {
    EnvGuard tz("TZ", "UTC0");
    EnvGuard env(platform::log::kLogSpecEnvVar, nullptr);
    // Without a line before the drop, the file has yet to be opened when the handle goes; with
    // one, it is already open. Both have to work, with and without async.
    for (const bool line_before_drop : {false, true}) {
        for (const bool async : {false, true}) {
            TempFolder dir;
            SinkGuard sink_guard;
            FakeClock clock{utc(2026, 6, 1, 12, 0, 0)};
            LogSetup setup(clock.function());
            std::optional<LoggerHandle> slot;
            setup.init_log(dir.path(), "service", "svc", async, slot);
            ASSERT_TRUE(slot.has_value());
            std::vector<std::string> want;
            if (line_before_drop) {
                LOG_INFO("libtarnwick::test", "before the drop");
                want.push_back("before the drop");
            }
            // This drops the handle, while the logger stays installed as the process-wide sink.
            slot.reset();
            LOG_INFO("libtarnwick::test", "after the drop");
            want.push_back("after the drop");
            // Rotation goes on too.
            clock.now = utc(2026, 6, 2, 0, 0, 1);
            LOG_INFO("libtarnwick::test", "next day");
            const fs::path folder = dir.path() / "service";
            const auto trace = testing::Message()
                               << "line before drop " << line_before_drop << ", async " << async;
            // The files are read with no wait, so the lines must have been written by the time
            // LOG_INFO returns, in the async case too.
            EXPECT_EQ(want, messages_in(folder / "svc_r2026-06-01_12-00-00.log")) << trace;
            EXPECT_THAT(messages_in(folder / kCurrent), testing::ElementsAre("next day")) << trace;
            EXPECT_EQ(2u, names_in(folder).size()) << trace;
        }
    }
}

TEST(InitLog, OnlyTheFirstLoggerIsInstalled) {
    EnvGuard env(platform::log::kLogSpecEnvVar, nullptr);
    TempFolder dir;
    SinkGuard sink_guard;
    LogSetup setup;
    std::optional<LoggerHandle> first, second;
    setup.init_log(dir.path(), "a", "svc", false, first);
    ASSERT_TRUE(first.has_value());
    // The second slot is filled beforehand to show that the refused call empties it.
    second.emplace(held_logger(dir.path()));
    setup.init_log(dir.path(), "b", "svc", false, second);
    EXPECT_FALSE(second.has_value());
    EXPECT_EQ(&first->logger(), platform::log::current_sink().get());
    // No folder "b" means that the call gave up without leaving anything on disk.
    EXPECT_FALSE(fs::exists(dir.path() / "b"));
}

TEST(InitLog, BaseNameMustBeAPlainFileName) {
    TempFolder dir;
    // The base name becomes the start of a file name, so an empty one, the two dot names and one
    // with a slash are refused.
    for (const char* base : {"", ".", "..", "a/b"}) {
        SinkGuard sink_guard;
        LogSetup setup;
        std::optional<LoggerHandle> slot;
        setup.init_log(dir.path(), "service", base, false, slot);
        EXPECT_FALSE(slot.has_value()) << '"' << base << '"';
    }
}

}  // namespace
