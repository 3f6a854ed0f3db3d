// Tests of the log file names: the rotated name of a file with its ".restart-" counter, in local
// time, and the removal of old rotated files.
#include "platform/log_files.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "log_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using log_test::EnvGuard;
using log_test::kCurrent;
using log_test::make_rotated;
using log_test::names_in;
using log_test::TempFolder;
using log_test::utc;
using log_test::write_file;
using TimePoint = std::chrono::system_clock::time_point;

// The counter is one more than the highest in use, not the first free one: with 0000 and 0002
// present the next is 0003, and the gap at 0001 stays. A compressed file takes its name just as a
// plain one does.
TEST(LogFiles, RotatedNameTakesTheNextRestartCounter) {
    EnvGuard tz("TZ", "UTC0");
    const TimePoint created = utc(2026, 3, 10, 12, 34, 56);
    const std::string stem = "svc_r2026-03-10_12-34-56";
    struct Case {
        std::vector<std::string> existing;
        std::string want;
    };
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
    // A new folder for each case keeps the files of one case from raising the counter of the next.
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
    // In a TZ value a positive offset lies west of UTC, so 02:00:05 on 1 January becomes 22:30:05
    // on 31 December. The shift changes the day, the month and the year at once.
    EnvGuard tz("TZ", "NST3:30");
    TempFolder dir;
    auto path = platform::log::rotated_log_path(dir.path(), "svc", utc(2026, 1, 1, 2, 0, 5));
    ASSERT_TRUE(path.ok());
    EXPECT_EQ("svc_r2025-12-31_22-30-05.log", path->filename());
}

TEST(LogFiles, CompressedFilesComeAfterPlainOnesWhateverTheirNames) {
    TempFolder dir;
    // The plain files are dated 2020 and the compressed ones 2025. Of the 35 files 31 may stay; an
    // order by name alone would keep all five compressed files and delete four plain ones.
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

    // With a limit of 1 only names[3] may stay. The pass goes from newer to older: names[2] is
    // deleted, names[1] fails, and names[0] is left because the pass ends there.
    auto status = platform::log::remove_old_log_files(dir.path(), "svc", 1);
    EXPECT_FALSE(status.ok());
    EXPECT_EQ((std::set<std::string>{names[0], names[1], names[3]}), names_in(dir.path()));
}

}  // namespace
