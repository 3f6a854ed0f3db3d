// The file-system calls of the OS seam.
#include "platform/file_system.hpp"

#include <fcntl.h>

#include <cerrno>

#include <gtest/gtest.h>

namespace {

TEST(FileSystem, ReportsTheErrnoOfAFailedCall) {
    auto fd = platform::real_file_system().open("/nonexistent/corvex/file", O_RDONLY, 0);
    ASSERT_FALSE(fd.ok());
    EXPECT_EQ(fd.error().os_error, ENOENT);
    EXPECT_EQ(fd.error().kind, platform::IoKind::not_found);
}

}  // namespace
