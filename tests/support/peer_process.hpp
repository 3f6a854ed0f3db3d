// Peer processes and their plumbing for the real-peer tests: a private network namespace with
// loopback up, a process started from an argument array with its output in a log file, in a
// process group of its own and stopped by its pid, readiness polled either from the kernel's
// socket table (no connection a peer would count) or by connecting, a program run to its end
// with its output captured, and a test server of the NAT probe exchange that checks the request's
// bytes and writes its reply, both by hand.
#pragma once

#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

extern char** environ;

namespace peer_process {

inline bool loopback_up() {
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

// Moves the calling thread into a fresh network namespace with loopback up; false when refused.
inline bool enter_private_namespace() {
    return ::unshare(CLONE_NEWNET) == 0 && loopback_up();
}

// Whether a connection to 127.0.0.1:`port` is taken (the peer sees and may count it).
inline bool port_open(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return open;
}

// One row of the kernel's TCP socket tables: local and remote address in the table's hex
// form ("0100007F:1F90") and the state ("0A" listening, "01" established).
struct TcpRow {
    std::string local, remote, state;
};

// Whether a row of this thread's network namespace's TCP tables (IPv4 and IPv6) is `wanted`.
// Reading them makes no connection, so a peer's own counts stay exact.
inline bool tcp_table_has(const std::function<bool(const TcpRow&)>& wanted) {
    for (const char* table : {"/proc/thread-self/net/tcp", "/proc/thread-self/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the column names
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot;
            TcpRow row;
            fields >> slot >> row.local >> row.remote >> row.state;
            if (wanted(row)) {
                return true;
            }
        }
    }
    return false;
}

// Whether a TCP socket of this namespace listens on `port`, from the socket tables.
inline bool port_listening(std::uint16_t port) {
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    return tcp_table_has(
        [&](const TcpRow& row) { return row.state == "0A" && row.local.ends_with(wanted); });
}

// How a test learns that a peer is ready on its port.
enum class Readiness {
    socket_table,  // a listening socket in the kernel's table: the peer sees nothing
    connect,       // a connection to the port is taken
};

class Process {
  public:
    // Starts argv[0] (an absolute path) with stdout and stderr in `log` and `extra_env` added to
    // this process's environment.
    Process(std::vector<std::string> argv, const std::filesystem::path& log,
            std::vector<std::string> extra_env = {}) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // A process group of its own: a peer that signals its group on the way out must not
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
        std::vector<char*> env;
        for (char** e = environ; *e; ++e) {
            env.push_back(*e);
        }
        for (auto& e : extra_env) {
            env.push_back(e.data());
        }
        env.push_back(nullptr);
        if (::posix_spawn(&pid_, args[0], &actions, &attributes, args.data(), env.data()) != 0) {
            pid_ = -1;
        }
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Process() {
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
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Whether the process runs and is ready on every port (polled for up to 10 s).
    bool listening(const std::vector<std::uint16_t>& ports,
                   Readiness how = Readiness::socket_table) const {
        for (int i = 0; pid_ > 0 && i < 500; ++i) {
            bool all = true;
            for (const auto port : ports) {
                all = all && (how == Readiness::connect ? port_open(port) : port_listening(port));
            }
            if (all) {
                return true;
            }
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    bool listening(std::uint16_t port, Readiness how = Readiness::socket_table) const {
        return listening(std::vector<std::uint16_t>{port}, how);
    }

  private:
    pid_t pid_ = -1;
};

// Where a program run to its end reads and writes.
struct RunOptions {
    std::filesystem::path home;  // HOME for the program; empty keeps this process's
    std::filesystem::path out;   // its standard output; empty keeps this process's
};

// Runs argv[0] (an absolute path) until it ends; its exit status, -1 when it did not exit.
inline int run_program(std::vector<std::string> argv, const RunOptions& options = {}) {
    std::vector<std::string> env;
    if (!options.home.empty()) {
        env.push_back("HOME=" + options.home.string());
    }
    for (char** e = environ; *e; ++e) {
        if (options.home.empty() || !std::string_view(*e).starts_with("HOME=")) {
            env.emplace_back(*e);
        }
    }
    std::vector<char*> args, envp;
    for (auto& arg : argv) {
        args.push_back(arg.data());
    }
    for (auto& entry : env) {
        envp.push_back(entry.data());
    }
    args.push_back(nullptr);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!options.out.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, options.out.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether the transport probe tool printed its local address and a reply of the source port
// `seen` under serial 7 with the servers rs1 and rs2.
inline testing::AssertionResult probe_tool_printed(const std::string& printed, std::uint16_t seen) {
    std::smatch match;
    if (!std::regex_match(printed, match,
                          std::regex("local 127\\.0\\.0\\.1:([0-9]+)\nreply port=([0-9]+) "
                                     "serial=7 servers=rs1,rs2\n"))) {
        return testing::AssertionFailure() << "unexpected output: " << printed;
    }
    if (match[1].str() == "0") {
        return testing::AssertionFailure() << "local port 0: " << printed;
    }
    if (match[2].str() != std::to_string(seen)) {
        return testing::AssertionFailure() << "reply port is not " << seen << ": " << printed;
    }
    return testing::AssertionSuccess();
}

// One frame as the transport writes it: the shortest header of (length << 2) | (header bytes - 1).
inline std::vector<std::uint8_t> framed(const std::vector<std::uint8_t>& payload) {
    const auto n = std::uint32_t(payload.size());
    const std::uint32_t extra = n < 64 ? 0 : n < (1u << 14) ? 1 : n < (1u << 22) ? 2 : 3;
    std::uint32_t value = (n << 2) | extra;
    std::vector<std::uint8_t> out;
    for (std::uint32_t i = 0; i <= extra; ++i, value >>= 8) {
        out.push_back(std::uint8_t(value));
    }
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// The frame of a NatProbeRequest of serial 7, as the transport sends it, written out by hand:
// header 14 (5 bytes), RendezvousMessage field 20 (a2 01) of 2 bytes (02), serial 7 (08 07).
inline const std::vector<std::uint8_t> kProbeRequestSerial7 = {0x14, 0xA2, 0x01, 0x02, 0x08, 0x07};
// The same of serial 0, which the request leaves out: field 20 with nothing in it.
inline const std::vector<std::uint8_t> kProbeRequestSerial0 = {0x0C, 0xA2, 0x01, 0x00};

inline void put_varint(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (; value >= 0x80; value >>= 7) {
        out.push_back(std::uint8_t(value | 0x80));
    }
    out.push_back(std::uint8_t(value));
}

// The payload of a RendezvousMessage holding a NatProbeReply (field 21, tag aa 01) of the port
// `seen` (its field 1), with, when `with_servers`, a ServerListUpdate (its field 2) of serial 7
// and the servers rs1 and rs2 (08 07 12 03 "rs1" 12 03 "rs2"), built by hand.
inline std::vector<std::uint8_t> probe_reply(std::uint16_t seen, bool with_servers) {
    std::vector<std::uint8_t> reply = {0x08};
    put_varint(reply, seen);
    if (with_servers) {
        const std::vector<std::uint8_t> update = {0x08, 0x07, 0x12, 0x03, 'r', 's',
                                                  '1',  0x12, 0x03, 'r',  's', '2'};
        reply.push_back(0x12);
        put_varint(reply, std::uint32_t(update.size()));
        reply.insert(reply.end(), update.begin(), update.end());
    }
    std::vector<std::uint8_t> message = {0xAA, 0x01};
    put_varint(message, std::uint32_t(reply.size()));
    message.insert(message.end(), reply.begin(), reply.end());
    return message;
}

// The probe server of the transport's frames: takes one connection, records the source port it
// sees, and answers when the first bytes that come are exactly `request` (a whole frame) with the
// probe_reply frame of that port; anything else gets no answer.
inline boost::asio::awaitable<void> answer_probe(boost::asio::ip::tcp::acceptor& target,
                                                 std::uint16_t& seen,
                                                 const std::vector<std::uint8_t>& request,
                                                 bool with_servers) {
    namespace asio = boost::asio;
    auto [ec, socket] = co_await target.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) {
        co_return;
    }
    seen = socket.remote_endpoint().port();
    std::vector<std::uint8_t> got(request.size());
    const auto [read_ec, n] =
        co_await asio::async_read(socket, asio::buffer(got), asio::as_tuple(asio::use_awaitable));
    if (read_ec || got != request) {
        co_return;
    }
    const auto bytes = framed(probe_reply(seen, with_servers));
    co_await asio::async_write(socket, asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
    // Wait for the client to close, so the reply is never cut by a reset.
    char rest[64];
    co_await socket.async_read_some(asio::buffer(rest), asio::as_tuple(asio::use_awaitable));
}

}  // namespace peer_process
