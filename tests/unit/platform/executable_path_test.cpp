// The running executable's path as the platform reports it.
#include "platform/executable_path.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

TEST(ExecutablePath, IsTheAbsolutePathOfThisTestBinary) {
    auto path = platform::executable_path();
    ASSERT_TRUE(path.ok()) << path.error().text;
    EXPECT_TRUE(path->is_absolute()) << path->native();
    EXPECT_EQ(path->filename(), "platform_tests");
    struct stat by_path {};
    struct stat running {};
    ASSERT_EQ(::stat(path->c_str(), &by_path), 0);
    // Inode and device together identify a file, so the check holds even if the two paths are
    // spelled differently. An inode number alone can repeat on another file system. The /proc link
    // makes this a Linux test.
    ASSERT_EQ(::stat("/proc/self/exe", &running), 0);
    EXPECT_EQ(by_path.st_ino, running.st_ino);
    EXPECT_EQ(by_path.st_dev, running.st_dev);
}

}  // namespace
