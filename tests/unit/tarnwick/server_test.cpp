// The IPC server on a folder of the test's own: endpoint set-up and its files, the pid-file
// rules of the liveness probe against a server that really listens, the peer check, and client
// tasks that read frame after frame and end alone.
#include "ipc/server.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/handler.hpp"
#include "ipc_test_support.hpp"
#include "platform/log.hpp"
#include "support/fake_system.hpp"
#include "support/io_run.hpp"

namespace {

namespace asio = boost::asio;
using tarnwick::ipc::IpcConnection;
using tarnwick::ipc::IpcServer;
using tarnwick::ipc::ListenerResult;
using tarnwick::ipc::SetupError;

// The message of variant `index` with its default payload.
template <std::size_t... I>
tarnwick::ipc::Data data_sample_of(std::size_t index, std::index_sequence<I...>) {
    static const tarnwick::ipc::Data samples[] = {tarnwick::ipc::Data(std::in_place_index<I>)...};
    return samples[index];
}
tarnwick::ipc::Data data_sample(std::size_t index) {
    return data_sample_of(index, std::make_index_sequence<tarnwick::ipc::data_variant_count>());
}

constexpr std::uint32_t kOwnPid = 4242;
constexpr std::uint32_t kOtherPid = 5000;

// A plain client socket connected to `path` (the server's backlog takes it at once).
int connect_raw(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto address = tarnwick::ipc::socket_address(path);
    EXPECT_TRUE(address.ok());
    EXPECT_EQ(::connect(fd, address->data(), static_cast<socklen_t>(address->size())), 0)
        << "connect to " << path;
    return fd;
}

void write_raw(int fd, std::string_view bytes) {
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// A frame with a one-byte header (payloads up to 63 bytes).
std::string frame(std::string_view payload) {
    return std::string(1, static_cast<char>(payload.size() << 2)) + std::string(payload);
}

// A framed `Theme` message carrying `text`, which the test handler records.
std::string message(std::string_view text) {
    return frame(R"({"t":"Theme","c":")" + std::string(text) + R"("})");
}

class IpcServerTest : public ::testing::Test {
  protected:
    IpcServerTest() {
        system_.process_id = kOwnPid;
        processes_.names[kOwnPid] = "corvex-service";
    }

    std::string socket_path() const { return dir_.file("ipc_service"); }
    std::string pid_path() const { return socket_path() + ".pid"; }

    IpcServer make_server(std::function<std::string(std::string_view)> path_of = {},
                          IpcServer::RequestFilter acts_on = nullptr) {
        if (!path_of) {
            path_of = [this](std::string_view postfix) {
                return dir_.file("ipc" + std::string(postfix));
            };
        }
        return IpcServer(
            tarnwick::ipc::ServerPlatform{std::move(path_of), system_, processes_},
            [this](IpcConnection&, tarnwick::ipc::Data request) -> asio::awaitable<void> {
                const auto* theme = std::get_if<tarnwick::ipc::data::Theme>(&request);
                handled_.push_back(theme ? theme->value : tarnwick::ipc::write_data_json(request));
                co_return;
            },
            acts_on);
    }

    ListenerResult new_listener(IpcServer& server) {
        return test_support::run_until_done(ctx_, server.new_listener("_service"));
    }

    // Starts `server.serve("_service")` in the background of the test's runtime.
    void start_serving(IpcServer& server) {
        asio::co_spawn(ctx_, server.serve("_service"), [](std::exception_ptr, SetupError) {});
        ASSERT_TRUE(test_support::run_until(ctx_, [this] {
            for (const auto& line : capture_->messages()) {
                if (line.starts_with("Started ipc_service server at path: ")) {
                    return true;
                }
            }
            return false;
        })) << ::testing::PrintToString(capture_->messages());
    }

    void write_pid_text(const std::string& text) { std::ofstream(pid_path()) << text; }

    bool logged(const std::string& message) { return capture_->contains(message); }

    // Serves until the handler has seen `count` requests (or the test's deadline passed).
    void handled_count(std::size_t count) {
        EXPECT_TRUE(test_support::run_until(ctx_, [&] { return handled_.size() >= count; }))
            << ::testing::PrintToString(handled_);
    }

    platform::log::ScopedCapture capture_;
    ipc_test::ShortTempDir dir_;
    test_support::FakeSystem system_;
    ipc_test::FakeProcessTable processes_;
    std::vector<std::string> handled_;  // the Theme texts of the requests
    asio::io_context ctx_;
};

mode_t mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
}

TEST_F(IpcServerTest, AFreshStartBindsAndWritesThePidFile) {
    auto server = make_server();
    auto outcome = new_listener(server);

    ASSERT_TRUE(std::holds_alternative<tarnwick::ipc::Listener>(outcome));
    EXPECT_TRUE(S_ISSOCK(mode_of(socket_path())));
    EXPECT_EQ(mode_of(socket_path()) & 07777, 0777u);
    EXPECT_EQ(mode_of(pid_path()) & 07777, 0777u);
    std::ifstream in(pid_path(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "4242");
    EXPECT_TRUE(logged("Started ipc_service server at path: " + socket_path()));
}

struct ProbeCase {
    const char* what;
    std::optional<std::string> pid_text;  // none: no pid file
    std::optional<std::string> other_name;
    bool live;
};

// Each case runs against a socket that a server really listens on, so only the pid-file rule
// decides whether the new server takes the socket over or gives up.
TEST_F(IpcServerTest, ThePidFileDecidesWhetherTheListeningServerCounts) {
    const ProbeCase cases[] = {
        {"no pid file", std::nullopt, "corvex-service", false},
        {"empty", "", "corvex-service", false},
        {"lone plus", "+", "corvex-service", false},
        {"trailing newline", "5000\n", "corvex-service", false},
        {"leading blank", " 5000", "corvex-service", false},
        {"minus sign", "-5000", "corvex-service", false},
        {"zero", "0", "corvex-service", false},
        {"not UTF-8", "5000\xff", "corvex-service", false},
        {"dead process", "5000", std::nullopt, false},
        {"another program", "5000", "sleep", false},
        {"live server", "5000", "corvex-service", true},
        {"live server, plus sign", "+5000", "corvex-service", true},
        {"live server, low 32 bits", "4294972296", "corvex-service", true},  // 2^32 + 5000
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(socket_path().c_str());
        ::unlink(pid_path().c_str());
        capture_->clear();
        asio::local::stream_protocol::acceptor running(ctx_, socket_path());
        if (c.pid_text) {
            write_pid_text(*c.pid_text);
        }
        processes_.names.erase(kOtherPid);
        if (c.other_name) {
            processes_.names[kOtherPid] = *c.other_name;
        }
        auto server = make_server();

        auto outcome = new_listener(server);

        if (c.live) {
            ASSERT_TRUE(std::holds_alternative<SetupError>(outcome));
            EXPECT_TRUE(std::get<SetupError>(outcome).live_instance);
            EXPECT_TRUE(logged("Failed to start ipc_service server at path " + socket_path() +
                               ": Address already in use (os error 98)"));
            // The running server's socket is still in place and takes clients.
            ::close(connect_raw(socket_path()));
        } else {
            EXPECT_TRUE(std::holds_alternative<tarnwick::ipc::Listener>(outcome));
        }
    }
}

TEST_F(IpcServerTest, APidFileNamingItsOwnProcessIsStaleWhenNobodyListens) {
    {
        asio::local::stream_protocol::acceptor crashed(ctx_, socket_path());
    }  // its socket file stays behind
    write_pid_text("4242");
    auto server = make_server();

    EXPECT_TRUE(std::holds_alternative<tarnwick::ipc::Listener>(new_listener(server)));
}

TEST_F(IpcServerTest, ASocketPathTooLongFailsAndNamesThePath) {
    const std::string long_path = dir_.file(std::string(120, 'p'));
    auto server = make_server([&](std::string_view) { return long_path; });

    auto outcome = new_listener(server);

    ASSERT_TRUE(std::holds_alternative<SetupError>(outcome));
    EXPECT_FALSE(std::get<SetupError>(outcome).live_instance);
    EXPECT_TRUE(logged("Failed to start ipc_service server at path " + long_path +
                       ": socket path is longer than 103 bytes"));
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The socket's folder is a link (here to a folder of our own) or another user's folder: the
// server does not start, says why, and acts on nothing in the folder, not even on the stale
// socket. As root the foreign folder is given to uid 65534; otherwise the server is told it runs
// as another user than the one owning the folder.
TEST_F(IpcServerTest, AFolderThatIsALinkOrAnotherUsersIsRefused) {
    const bool as_root = ::geteuid() == 0;
    const std::string own = std::to_string(::geteuid());
    const std::string target = dir_.file("target");
    const std::string link = dir_.file("link");
    const std::string theirs = dir_.file("theirs");
    ASSERT_EQ(::mkdir(target.c_str(), 0777), 0);
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(::mkdir(theirs.c_str(), 0777), 0);
    const uid_t foreign_owner = as_root ? 65534 : ::geteuid();
    const uid_t foreign_euid = as_root ? 0 : ::geteuid() + 1;
    if (as_root) {
        ASSERT_EQ(::chown(theirs.c_str(), foreign_owner, foreign_owner), 0);
    }
    struct Case {
        const char* what;
        std::string folder;  // where the socket would go
        std::string seen;    // the same folder as found through the file system
        uid_t euid;
        std::string error;
    };
    const Case cases[] = {
        {"link to our own folder", link, target, ::geteuid(),
         "IPC folder " + link + " is a symbolic link (owned by uid " + own + "), not a folder"},
        {"another user's folder", theirs, theirs, foreign_euid,
         "IPC folder " + theirs + " is owned by uid " + std::to_string(foreign_owner) +
             ": only uid " + std::to_string(foreign_euid) + " and root may own it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        capture_->clear();
        std::ofstream(c.seen + "/ipc_service") << "stale socket";
        system_.euid = c.euid;
        const std::string path = c.folder + "/ipc_service";
        auto server = make_server([&](std::string_view) { return path; });

        auto outcome = new_listener(server);

        ASSERT_TRUE(std::holds_alternative<SetupError>(outcome));
        EXPECT_EQ(std::get<SetupError>(outcome).error.text, c.error);
        EXPECT_FALSE(std::get<SetupError>(outcome).live_instance);
        EXPECT_TRUE(logged("Failed to start ipc_service server at path " + path + ": " + c.error))
            << ::testing::PrintToString(capture_->messages());
        EXPECT_TRUE(exists(c.seen + "/ipc_service")) << "the stale socket was removed";
        EXPECT_FALSE(exists(c.seen + "/ipc_service.pid"));
    }
}

// Root's folder is trusted like our own: a server of another user starts there. Only root can
// make such a folder, so the test needs root.
TEST_F(IpcServerTest, AFolderOfRootIsServedFrom) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root, to have a folder of root's that another user serves from";
    }
    system_.euid = 12345;
    auto server = make_server();

    EXPECT_TRUE(std::holds_alternative<tarnwick::ipc::Listener>(new_listener(server)));
    EXPECT_TRUE(S_ISSOCK(mode_of(socket_path())));
}

TEST_F(IpcServerTest, EachClientsFramesReachTheHandlerInOrder) {
    auto server = make_server();
    start_serving(server);
    const int a = connect_raw(socket_path());
    const int b = connect_raw(socket_path());

    write_raw(a, message("a1") + message("a2"));
    handled_count(2);
    write_raw(b, message("b1"));
    handled_count(3);
    write_raw(a, message("a3"));
    handled_count(4);

    EXPECT_EQ(handled_, (std::vector<std::string>{"a1", "a2", "b1", "a3"}));
    ::close(a);
    ::close(b);
}

// The descriptors this process has open.
std::size_t open_descriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

// Clients that wait in the backlog are served as they are taken, not all taken first: a burst
// of short clients must not have every one of its connections open at once.
TEST_F(IpcServerTest, ClientsWaitingInTheBacklogAreServedAsTheyAreTaken) {
    constexpr std::size_t kClients = 64;
    auto server = make_server();
    start_serving(server);
    const std::size_t idle = open_descriptors();
    for (std::size_t i = 0; i < kClients; ++i) {
        const int fd = connect_raw(socket_path());
        write_raw(fd, message(std::to_string(i)));
        ::close(fd);
    }

    std::size_t most_open = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    ctx_.restart();
    while ((handled_.size() < kClients || open_descriptors() > idle) &&
           std::chrono::steady_clock::now() < end) {
        ctx_.run_one_for(std::chrono::milliseconds(100));
        most_open = std::max(most_open, open_descriptors() - std::min(idle, open_descriptors()));
    }

    EXPECT_EQ(handled_.size(), kClients) << ::testing::PrintToString(handled_);
    EXPECT_EQ(open_descriptors(), idle);
    EXPECT_LE(most_open, 4u) << "connections open at once";
}

TEST_F(IpcServerTest, FramesThatAreNoMessageAreSkippedSilently) {
    auto server = make_server();
    start_serving(server);
    const int client = connect_raw(socket_path());

    write_raw(client, frame("") + frame("\xff\xfe") + frame("{not json") +
                          frame(R"({"t":"NoSuchVariant","c":null})") +
                          frame(R"({"t":"Theme","c":"x"} trailing)") +
                          frame(R"({"t":"Theme","c":7})") + message("after them"));
    handled_count(1);

    EXPECT_EQ(handled_, (std::vector<std::string>{"after them"}));
    EXPECT_TRUE(capture_->messages().size() == 1 &&
                logged("Started ipc_service server at path: " + socket_path()))
        << ::testing::PrintToString(capture_->messages());
    write_raw(client, message("and more"));
    handled_count(2);
    EXPECT_EQ(handled_.back(), "and more");
    ::close(client);
}

// Messages the handler does nothing with are dropped without a call; the rest keep their order,
// whether they came in one read or several.
TEST_F(IpcServerTest, MessagesTheFilterRefusesNeverReachTheHandler) {
    auto server = make_server({}, [](const tarnwick::ipc::Data& request) {
        const auto* theme = std::get_if<tarnwick::ipc::data::Theme>(&request);
        return !theme || !theme->value.starts_with("drop");
    });
    start_serving(server);
    const int client = connect_raw(socket_path());

    write_raw(client, message("drop 1") + message("a") + message("drop 2") + message("b"));
    handled_count(2);
    write_raw(client, message("drop 3"));
    write_raw(client, message("c") + frame(R"({"t":"ClickTime","c":0})"));
    handled_count(4);

    EXPECT_EQ(handled_, (std::vector<std::string>{"a", "b", "c", R"({"t":"ClickTime","c":0})"}));
    ::close(client);
}

// The service's filter is the handler's own: it drops exactly the variants the handler does
// nothing with.
TEST(ServiceRequestFilter, DropsTheVariantsTheHandlerDoesNothingWith) {
    const std::vector<std::string> dropped = {"Login",
                                              "ChatMessage",
                                              "SwitchPermission",
                                              "Authorize",
                                              "UserSid",
                                              "RawMessage",
                                              "FS",
                                              "Test",
                                              "ClipboardFileEnabled",
                                              "PrivacyModeState",
                                              "Keyboard",
                                              "KeyboardResponse",
                                              "Mouse",
                                              "Control",
                                              "Theme",
                                              "Language",
                                              "Empty",
                                              "Disconnected",
                                              "DataPortableService",
                                              "SwitchSidesBack",
                                              "UrlLink",
                                              "VoiceCallIncoming",
                                              "StartVoiceCall",
                                              "VoiceCallResponse",
                                              "CloseVoiceCall",
                                              "FileTransferLog",
                                              "CmErr",
                                              "ReadJobInitResult",
                                              "FileBlockFromCM",
                                              "FileReadDone",
                                              "FileReadError",
                                              "FileDigestFromCM",
                                              "AllFilesResult",
                                              "CheckHwcodec",
                                              "HwCodecConfig",
                                              "Whiteboard",
                                              "InstallOption",
                                              "ControllingSessionCount"};
    for (std::size_t i = 0; i < tarnwick::ipc::data_variant_count; ++i) {
        const std::string name(tarnwick::ipc::data_variant_name(i));
        const bool expect_dropped =
            std::find(dropped.begin(), dropped.end(), name) != dropped.end();
        const auto sample = data_sample(i);
        EXPECT_EQ(tarnwick::ipc::acts_on(sample), !expect_dropped) << name;
    }
}

TEST_F(IpcServerTest, AClientThatGoesAwayEndsOnlyItsOwnTask) {
    auto server = make_server();
    start_serving(server);
    const int steady = connect_raw(socket_path());
    const int closing = connect_raw(socket_path());
    const int vanishing = connect_raw(socket_path());

    write_raw(closing, message("last words"));
    ::close(closing);
    write_raw(vanishing, std::string(1, char(40 << 2)) + "half");  // 40 bytes announced
    ::close(vanishing);
    ASSERT_TRUE(test_support::run_until(ctx_, [this] {
        return logged("ipc '_service' connection closed: reset by the peer") &&
               logged("ipc '_service' connection closed: bytes remaining on stream");
    })) << ::testing::PrintToString(capture_->messages());
    write_raw(steady, message("still here"));
    handled_count(2);

    EXPECT_EQ(handled_, (std::vector<std::string>{"last words", "still here"}));
    EXPECT_TRUE(logged("ipc '_service' connection closed: reset by the peer"));
    EXPECT_TRUE(logged("ipc '_service' connection closed: bytes remaining on stream"));
    ::close(steady);
}

// A client sends many requests and closes before any reply: every failed reply is logged, every
// request is handled, and the task ends at the end of the stream, closing its socket.
TEST_F(IpcServerTest, AClientGoneBeforeItsRepliesEndsItsTaskAfterAllRequests) {
    int handled = 0;
    IpcServer server(tarnwick::ipc::ServerPlatform{{}, system_, processes_},
                     [&handled](IpcConnection& connection,
                                tarnwick::ipc::Data request) -> asio::awaitable<void> {
                         ++handled;
                         co_await tarnwick::ipc::reply(connection, request);
                     });
    tarnwick::ipc::Socket ours(ctx_), client(ctx_);
    asio::local::connect_pair(ours, client);
    constexpr int kRequests = 50;
    std::string requests;
    for (int i = 0; i < kRequests; ++i) {
        requests += message("r" + std::to_string(i));
    }
    write_raw(client.native_handle(), requests);
    client.close();

    bool ended = false;
    asio::co_spawn(ctx_, server.serve_connection(IpcConnection(std::move(ours)), "_service"),
                   [&ended](std::exception_ptr) { ended = true; });
    test_support::run_until_idle(ctx_);

    EXPECT_TRUE(ended) << "the connection's task waits after " << handled << " requests";
    EXPECT_EQ(handled, kRequests);
    std::size_t failed_replies = 0;
    for (const auto& line : capture_->messages()) {
        failed_replies += line.starts_with("Broken pipe (os error 32), ") ? 1 : 0;
    }
    EXPECT_EQ(failed_replies, static_cast<std::size_t>(kRequests))
        << ::testing::PrintToString(capture_->messages());
    EXPECT_TRUE(logged("ipc '_service' connection closed: reset by the peer"));
}

// Files removed when it goes out of scope.
struct RemovedAtEnd {
    std::vector<std::string> paths;
    ~RemovedAtEnd() {
        for (const auto& path : paths) {
            ::unlink(path.c_str());
        }
    }
};

// A client of another user is closed unread. As root, the client is a child that switched to
// uid 65534; otherwise the server is told it runs as another user than the test, and so serves
// from a folder of root's, /tmp itself, under a name as unique as the test's own folder.
TEST_F(IpcServerTest, AClientOfAnotherUserIsClosedUnread) {
    const bool as_root = ::geteuid() == 0;
    std::string path = socket_path();
    if (!as_root) {
        system_.euid = ::geteuid() + 1;
        path = "/tmp/" + dir_.path().filename().string() + "-ipc_service";
    }
    const RemovedAtEnd removal{{path, path + ".pid"}};
    ::chmod(dir_.path().c_str(), 0777);
    auto server = make_server([&](std::string_view) { return path; });
    start_serving(server);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (as_root && ::setuid(65534) != 0) {
            ::_exit(2);
        }
        const int fd = connect_raw(path);
        const std::string bytes = message("let me in");
        // The server may have closed the connection already: no SIGPIPE for the write.
        (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        char c = 0;
        // The server closes the connection without answering: end of stream, or a reset.
        ::_exit(::read(fd, &c, 1) <= 0 ? 0 : 3);
    }
    int status = -1;
    test_support::run_until(ctx_, [&] { return ::waitpid(child, &status, WNOHANG) != 0; });
    ASSERT_TRUE(WIFEXITED(status)) << "the child did not finish";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(handled_.empty());
    const uid_t peer = as_root ? 65534 : ::geteuid();
    EXPECT_TRUE(logged("Refused ipc_service client of uid " + std::to_string(peer) + ": only uid " +
                       std::to_string(system_.euid) + " and root may connect"));
}

}  // namespace
