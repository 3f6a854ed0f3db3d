// The creation time of a file, which names a log file when it is rotated.
#include "platform/file_times.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "log_test_support.hpp"

namespace {

using log_test::TempFolder;
using log_test::write_file;

TEST(FileTimes, CreationTimeOfANewFileIsNow) {
    TempFolder dir;
    const auto before = std::chrono::system_clock::now() - std::chrono::seconds(2);
    write_file(dir.path() / "f", "x");
    const auto after = std::chrono::system_clock::now() + std::chrono::seconds(2);
    auto created = platform::file_creation_time(dir.path() / "f");
    ASSERT_TRUE(created.ok());
    EXPECT_GE(*created, before);
    EXPECT_LE(*created, after);
    EXPECT_FALSE(platform::file_creation_time(dir.path() / "missing").ok());
}

}  // namespace
