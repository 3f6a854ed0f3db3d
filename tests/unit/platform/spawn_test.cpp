// The close-from file action: a child started with it keeps the descriptors below the bound and
// loses every one from it up, close-on-exec or not.
#include "platform/spawn.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

extern char** environ;

namespace {

// Starts a shell with the close-from action at `lowest` that asks whether descriptor `fd` is
// open in it: 0 open, 1 closed; anything else is a failure of the test itself.
int child_sees(int fd, int lowest) {
    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0) {
        return -1;
    }
    const auto added = platform::close_from_in_child(actions, lowest);
    EXPECT_TRUE(added.ok()) << added.error().text;
    const std::string probe = "test -e /dev/fd/" + std::to_string(fd);
    const char* argv[] = {"/bin/sh", "-c", probe.c_str(), nullptr};
    pid_t pid = 0;
    const int rc =
        ::posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return -1;
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

TEST(CloseFromInChild, OnlyDescriptorsBelowTheBoundPass) {
    // Inheritable descriptors well above the standard ones, one of them close-on-exec.
    const int inherited = ::fcntl(STDERR_FILENO, F_DUPFD, 20);
    ASSERT_GE(inherited, 20);
    const int cloexec = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 20);
    ASSERT_GE(cloexec, 20);
    struct Case {
        int fd;
        int lowest;
        int expected;  // 0 open in the child, 1 closed
    };
    const Case cases[] = {
        {STDERR_FILENO, 3, 0},         {inherited, 3, 1}, {inherited, inherited, 1},
        {inherited, inherited + 1, 0}, {cloexec, 3, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(child_sees(c.fd, c.lowest), c.expected)
            << "descriptor " << c.fd << ", closed from " << c.lowest;
    }
    ::close(inherited);
    ::close(cloexec);
}

TEST(CloseFromInChild, ANegativeBoundIsRefused) {
    posix_spawn_file_actions_t actions;
    ASSERT_EQ(::posix_spawn_file_actions_init(&actions), 0);
    const auto added = platform::close_from_in_child(actions, -1);
    ::posix_spawn_file_actions_destroy(&actions);
    ASSERT_FALSE(added.ok());
    EXPECT_EQ(added.error().os_error, EBADF);
}

}  // namespace
