// Local stream sockets: the flags every socket carries from its creation, accepting with and
// without a waiting client, the peer's uid, and the errors of descriptors that are no sockets.
#include "platform/local_socket.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/unique_fd.hpp"
#include "support/temp_dir.hpp"

namespace {

using Fd = platform::UniqueFd;

// The address starts zeroed and at most one byte less than the array is copied, so the path stays
// null-terminated. A path that does not fit is cut short.
sockaddr_un address_of(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

// The descriptor must be open: fcntl answers -1 on failure, which has all bits set and would read
// as true. The tests assert a valid descriptor first.
bool close_on_exec(int fd) {
    return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
}

bool non_blocking(int fd) {
    return (::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0;
}

// A plain blocking client socket connected to `path`; -1 when that fails.
int connect_to(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = address_of(path);
    // The short circuit keeps connect from running on a failed socket. Either step may have failed
    // here, so the descriptor is closed just when there is one.
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    return fd;
}

// The helpers return raw descriptors that the caller owns; the tests wrap them in Fd at once, so a
// failed assertion later on still closes them.
class LocalSocketTest : public ::testing::Test {
  protected:
    // A listener made by the seam, bound at `at`.
    int listen_at(const std::string& at) {
        auto fd = platform::open_local_stream_socket();
        EXPECT_TRUE(fd.ok()) << fd.error().text;
        if (!fd.ok()) {
            return -1;
        }
        const sockaddr_un address = address_of(at);
        EXPECT_EQ(::bind(*fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
            << std::strerror(errno);
        // With a backlog, a client's connect completes before anyone accepts it. The tests can
        // therefore connect and then accept on one thread.
        EXPECT_EQ(::listen(*fd, 8), 0) << std::strerror(errno);
        return *fd;
    }

    int listen_here() { return listen_at(path()); }
    std::string path() const { return (dir_.path() / "s").string(); }

    test_support::TempDir dir_;
};

TEST_F(LocalSocketTest, ListenerAndAcceptedClientAreNonBlockingAndCloseOnExec) {
    const Fd listener(listen_here());
    ASSERT_GE(listener.get(), 0);
    EXPECT_TRUE(close_on_exec(listener.get()));
    EXPECT_TRUE(non_blocking(listener.get()));

    const Fd client(connect_to(path()));
    ASSERT_GE(client.get(), 0) << std::strerror(errno);
    // The client is already queued, so this non-blocking accept finds it without waiting.
    auto accepted = platform::accept_local_client(listener.get());
    ASSERT_TRUE(accepted.ok()) << accepted.error().text;
    const Fd server_side(*accepted);
    // The accepted descriptor has flags of its own, and a plain accept does not pass on the
    // listener's close-on-exec flag, so they are checked again here.
    EXPECT_TRUE(close_on_exec(server_side.get()));
    EXPECT_TRUE(non_blocking(server_side.get()));

    // It is the accepted end of this very connection.
    ASSERT_EQ(::write(client.get(), "x", 1), 1);
    char c = 0;
    EXPECT_EQ(::read(server_side.get(), &c, 1), 1);
    EXPECT_EQ(c, 'x');
}

TEST_F(LocalSocketTest, AcceptWithNoClientWaitingFailsWithEagain) {
    const Fd listener(listen_here());
    ASSERT_GE(listener.get(), 0);
    auto accepted = platform::accept_local_client(listener.get());
    ASSERT_FALSE(accepted.ok());
    // POSIX lets the two error numbers differ, so either is accepted.
    EXPECT_TRUE(accepted.error().os_error == EAGAIN || accepted.error().os_error == EWOULDBLOCK)
        << accepted.error().text;
}

TEST_F(LocalSocketTest, PeerUidIsTheUidOfTheOtherEnd) {
    int pair[2] = {-1, -1};
    // Both ends of the pair belong to this process, so the peer's uid must be our own effective
    // uid. The second half repeats this over a real connect and accept.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const Fd first(pair[0]);
    const Fd second(pair[1]);
    auto uid = platform::peer_uid(first.get());
    ASSERT_TRUE(uid.ok()) << uid.error().text;
    EXPECT_EQ(*uid, ::geteuid());

    const Fd listener(listen_here());
    ASSERT_GE(listener.get(), 0);
    const Fd client(connect_to(path()));
    ASSERT_GE(client.get(), 0);
    auto accepted = platform::accept_local_client(listener.get());
    ASSERT_TRUE(accepted.ok()) << accepted.error().text;
    const Fd server_side(*accepted);
    uid = platform::peer_uid(server_side.get());
    ASSERT_TRUE(uid.ok()) << uid.error().text;
    EXPECT_EQ(*uid, ::geteuid());
}

// The uid is the one the client had when it connected, not the listener's: a child that switched
// to another user connects and exits before the connection is accepted.
TEST_F(LocalSocketTest, PeerUidIsRecordedAtConnectTimeForAnotherUser) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to connect as another user";
    }
    constexpr uid_t kNobody = 65534;
    // Under /tmp rather than $TMPDIR, which the other user may not be able to reach.
    const test_support::TempDir shared("/tmp", "corvex-peer");
    // The other user has to pass through the folder to reach the socket, and the socket file
    // itself is opened up below for the same reason.
    ASSERT_EQ(::chmod(shared.path().c_str(), 0777), 0);
    const std::string at = (shared.path() / "s").string();
    const Fd listener(listen_at(at));
    ASSERT_GE(listener.get(), 0);
    ASSERT_EQ(::chmod(at.c_str(), 0777), 0);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first, because after setuid the process no longer has the right to change
        // it. The exit codes tell the failed step apart: 2 for the switch of user, 3 for the
        // connection. _exit skips the destructors, which would otherwise remove the folder the
        // parent still uses.
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
            ::_exit(2);
        }
        ::_exit(connect_to(at) >= 0 ? 0 : 3);
    }
    int status = -1;
    // Waiting before the accept makes sure the client is gone by then, so the uid cannot come from
    // a live process.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    auto accepted = platform::accept_local_client(listener.get());
    ASSERT_TRUE(accepted.ok()) << accepted.error().text;
    const Fd server_side(*accepted);
    auto uid = platform::peer_uid(server_side.get());
    ASSERT_TRUE(uid.ok()) << uid.error().text;
    EXPECT_EQ(*uid, kNobody);
}

TEST_F(LocalSocketTest, DescriptorsThatCannotServeFailWithTheirErrno) {
    int pipe_fds[2] = {-1, -1};
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const Fd read_end(pipe_fds[0]);
    const Fd write_end(pipe_fds[1]);
    const Fd unbound(::socket(AF_UNIX, SOCK_STREAM, 0));
    ASSERT_GE(unbound.get(), 0);
    struct Case {
        const char* what;
        int fd;
        int accept_error;
        int peer_error;
    };
    // A peer error of 0 means that the peer's uid is not asked for in that case. The unbound
    // socket is a real socket, so accepting fails with EINVAL and not ENOTSOCK.
    const Case cases[] = {
        {"a pipe", read_end.get(), ENOTSOCK, ENOTSOCK},
        {"a closed descriptor", -1, EBADF, EBADF},
        {"a socket that does not listen", unbound.get(), EINVAL, 0},
    };
    for (const auto& c : cases) {
        auto accepted = platform::accept_local_client(c.fd);
        ASSERT_FALSE(accepted.ok()) << c.what;
        EXPECT_EQ(accepted.error().os_error, c.accept_error) << c.what;
        EXPECT_FALSE(accepted.error().text.empty()) << c.what;
        if (c.peer_error != 0) {
            auto uid = platform::peer_uid(c.fd);
            ASSERT_FALSE(uid.ok()) << c.what;
            EXPECT_EQ(uid.error().os_error, c.peer_error) << c.what;
        }
    }
}

}  // namespace
