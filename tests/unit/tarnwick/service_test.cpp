// Process set-up at start: closed standard descriptors get /dev/null, SIGPIPE is ignored. Each
// case runs in a child process, as it changes process-wide state.
#include "service.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

namespace {

bool is_dev_null(int fd) {
    struct stat st {};
    struct stat null {};
    return ::fstat(fd, &st) == 0 && ::stat("/dev/null", &null) == 0 && S_ISCHR(st.st_mode) &&
           st.st_rdev == null.st_rdev;
}

TEST(PrepareProcessDeathTest, ClosedStandardDescriptorsGetDevNull) {
    EXPECT_EXIT(
        {
            ::close(0);
            ::close(2);
            tarnwick::prepare_process();
            const int next = ::open("/dev/null", O_RDONLY);
            std::_Exit(is_dev_null(0) && is_dev_null(2) && next > 2 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(PrepareProcessDeathTest, WritingToAGonePeerFailsInsteadOfEndingTheProcess) {
    EXPECT_EXIT(
        {
            tarnwick::prepare_process();
            int pair[2];
            ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
            ::close(pair[1]);
            const bool failed = ::write(pair[0], "x", 1) < 0;
            std::_Exit(failed ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
