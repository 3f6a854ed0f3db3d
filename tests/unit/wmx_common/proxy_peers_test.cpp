// The proxy handshakes against real proxies from Debian's packages: tinyproxy (HTTP CONNECT,
// plain and with Basic authentication) and microsocks (SOCKS5, plain and with a user name and
// password). Each test moves into a private network namespace of its own with loopback up, so
// the fixed ports never meet another run's, and starts its proxy from a configuration in a
// temporary folder; the proxy is stopped by its pid when the test ends. Behind the proxy a test
// server answers one line with the source port it saw.
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "capture_peer.hpp"
#include "support/temp_dir.hpp"
#include "wmx_common/proxy.hpp"
#include "wmx_common/socks5.hpp"

extern char** environ;

namespace {

namespace asio = boost::asio;
using asio::ip::make_address;
using asio::ip::tcp;
using wmx_common::ByteStream;
using wmx_common::Proxy;
using wmx_common::TargetAddress;

constexpr std::uint16_t kProxyPort = 8888;
constexpr std::uint16_t kTargetPort = 21116;
const auto kLoopback = make_address("127.0.0.1");

bool loopback_up() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        return false;
    }
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    return up;
}

bool port_open(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return open;
}

// A proxy process started by the test, its output in a log file, stopped by pid.
class Daemon {
  public:
    Daemon(std::vector<std::string> argv, const std::filesystem::path& log) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // A process group of its own: a proxy that signals its group on the way out must not
        // take the test with it.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        std::vector<char*> args;
        for (auto& arg : argv) {
            args.push_back(arg.data());
        }
        args.push_back(nullptr);
        if (::posix_spawn(&pid_, args[0], &actions, &attributes, args.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Daemon() {
        if (pid_ <= 0) {
            return;
        }
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 500; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    // Whether the process runs and takes connections on `port` (polled for up to 10 seconds).
    bool listening(std::uint16_t port) const {
        for (int i = 0; pid_ > 0 && i < 500; ++i) {
            if (port_open(port)) {
                return true;
            }
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

  private:
    pid_t pid_ = -1;
};

class ProxyPeersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::unshare(CLONE_NEWNET) != 0) {
            GTEST_SKIP() << "unshare(CLONE_NEWNET) is refused here (" << std::strerror(errno)
                         << "); the real-proxy tests need a private network namespace (root)";
        }
        ASSERT_TRUE(loopback_up()) << std::strerror(errno);
    }

    void start_tinyproxy(bool basic_auth) {
        const auto config = dir_.path() / "tinyproxy.conf";
        std::ofstream(config) << "User nobody\nGroup nogroup\nPort " << kProxyPort
                              << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 10\n"
                                 "Allow 127.0.0.1\nLogLevel Info\n"
                              << (basic_auth ? "BasicAuth user pass\n" : "");
        start({"/usr/bin/tinyproxy", "-d", "-c", config.string()});
    }

    void start_microsocks(bool with_password) {
        std::vector<std::string> argv = {"/usr/bin/microsocks", "-i", "127.0.0.1", "-p",
                                         std::to_string(kProxyPort)};
        if (with_password) {
            argv.insert(argv.end(), {"-u", "user", "-P", "pass"});
        }
        start(std::move(argv));
    }

    // Connects through the proxy of `text` to the test server and exchanges one line. Returns
    // "seen port N, local kept" on success, else the error text.
    std::string round_trip(const std::string& text,
                           std::optional<wmx_common::Credentials> settings = std::nullopt) {
        asio::io_context io;
        tcp::acceptor target(io, tcp::endpoint(kLoopback, kTargetPort));
        asio::co_spawn(io, answer_port(target), asio::detached);
        // The test server stops waiting once the client is done, whether or not it came.
        return capture::run(io, [&]() -> asio::awaitable<std::string> {
            auto outcome = co_await connect_through(text, std::move(settings));
            target.close();
            co_return outcome;
        }());
    }

  private:
    void start(std::vector<std::string> argv) {
        daemon_ = std::make_unique<Daemon>(std::move(argv), dir_.path() / "proxy.log");
        ASSERT_TRUE(daemon_->listening(kProxyPort))
            << test_support::read_file(dir_.path() / "proxy.log");
    }

    static asio::awaitable<void> answer_port(tcp::acceptor& target) {
        auto [ec, socket] = co_await target.async_accept(asio::as_tuple(asio::use_awaitable));
        if (ec) {
            co_return;
        }
        std::string line;
        co_await asio::async_read_until(socket, asio::dynamic_buffer(line), '\n',
                                        asio::as_tuple(asio::use_awaitable));
        const auto reply = "seen port " + std::to_string(socket.remote_endpoint().port()) + "\n";
        co_await asio::async_write(socket, asio::buffer(reply),
                                   asio::as_tuple(asio::use_awaitable));
    }

    static asio::awaitable<std::string> connect_through(
        std::string text, std::optional<wmx_common::Credentials> settings) {
        auto proxy = Proxy::from_settings(text, 5000);
        if (!proxy) {
            co_return proxy.error().text();
        }
        if (settings) {
            proxy->set_credentials(settings->username, settings->password);
        }
        const auto address = wmx_common::resolve_proxy_address(proxy.value());
        if (!address) {
            co_return address.error().text();
        }
        auto socket = co_await wmx_common::connect_socket_from(
            tcp::endpoint(make_address("0.0.0.0"), 0), address.value(), proxy->timeout_ms);
        if (!socket) {
            co_return socket.error().text;
        }
        const auto local = socket->local_endpoint();
        auto stream = ByteStream::from_socket(std::move(socket).value());
        const auto target =
            TargetAddress::parse("127.0.0.1:" + std::to_string(kTargetPort)).value();
        std::optional<ByteStream> tunnel;
        if (proxy->kind == Proxy::Kind::Socks5) {
            auto opened =
                co_await wmx_common::socks5_connect(std::move(stream), target, proxy->credentials);
            if (!opened) {
                co_return opened.error().text;
            }
            tunnel.emplace(std::move(opened).value());
        } else {
            auto opened = co_await wmx_common::http_connect_handshake(std::move(stream),
                                                                      proxy.value(), target);
            if (!opened) {
                co_return opened.error().text();
            }
            tunnel.emplace(std::move(opened).value());
        }
        co_await asio::async_write(*tunnel, asio::buffer(std::string("port?\n")),
                                   asio::as_tuple(asio::use_awaitable));
        std::string line;
        co_await asio::async_read_until(*tunnel, asio::dynamic_buffer(line), '\n',
                                        asio::as_tuple(asio::use_awaitable));
        const auto tunnel_local = tunnel->local_endpoint();
        const bool kept = tunnel_local && tunnel_local.value() == local;
        if (line.empty() || line.back() != '\n') {
            co_return "no answer: " + line;
        }
        line.pop_back();
        co_return line.substr(0, 10) + "N" + (kept ? ", local kept" : ", local lost");
    }

    test_support::TempDir dir_;
    std::unique_ptr<Daemon> daemon_;
};

TEST_F(ProxyPeersTest, TinyproxyTunnels) {
    start_tinyproxy(false);
    EXPECT_EQ(round_trip("http://127.0.0.1:8888"), "seen port N, local kept");
}

TEST_F(ProxyPeersTest, TinyproxyWithBasicAuthWantsTheCredentials) {
    start_tinyproxy(true);
    EXPECT_EQ(round_trip("http://127.0.0.1:8888"), "The HTTP code is not equal 200: 407");
    EXPECT_EQ(round_trip("http://127.0.0.1:8888", wmx_common::Credentials{"user", "pass"}),
              "seen port N, local kept");
    EXPECT_EQ(round_trip("http://user:pass@127.0.0.1:8888"), "seen port N, local kept");
    // tinyproxy answers a wrong password with 401.
    EXPECT_EQ(round_trip("http://user:wrong@127.0.0.1:8888"),
              "The HTTP code is not equal 200: 401");
}

TEST_F(ProxyPeersTest, MicrosocksTunnels) {
    start_microsocks(false);
    EXPECT_EQ(round_trip("127.0.0.1:8888"), "seen port N, local kept");
    EXPECT_EQ(round_trip("socks5://127.0.0.1:8888"), "seen port N, local kept");
}

TEST_F(ProxyPeersTest, MicrosocksWithAPasswordWantsTheCredentials) {
    start_microsocks(true);
    EXPECT_EQ(round_trip("socks5://127.0.0.1:8888"),
              "SOCKS5 proxy: no acceptable authentication method");
    EXPECT_EQ(round_trip("socks5://127.0.0.1:8888", wmx_common::Credentials{"user", "pass"}),
              "seen port N, local kept");
    EXPECT_EQ(round_trip("socks5://user:pass@127.0.0.1:8888"), "seen port N, local kept");
    EXPECT_EQ(round_trip("socks5://user:wrong@127.0.0.1:8888"),
              "SOCKS5 proxy: authentication failed");
}

TEST_F(ProxyPeersTest, ADeadProxyFails) {
    EXPECT_EQ(round_trip("http://127.0.0.1:8888"), "Connection refused (os error 111)");
    EXPECT_EQ(round_trip("127.0.0.1:8888"), "Connection refused (os error 111)");
}

}  // namespace
