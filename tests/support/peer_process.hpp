// Peer processes and their plumbing for the real-peer tests and benchmarks: a private network
// namespace with loopback up, a process started from an argument array (its output in a log file
// or a pipe) in a process group of its own and stopped by its pid, readiness polled either from
// the kernel's socket table (no connection a peer would count) or by connecting, and a program
// run to its end with its output captured.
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

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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

// How moving into a private network namespace went.
enum class NamespaceEntry {
    entered,      // a fresh namespace with loopback up
    refused,      // unshare(CLONE_NEWNET) is refused here (not root); errno tells why
    no_loopback,  // in a fresh namespace whose loopback could not be brought up; errno tells why
};

// Moves the calling thread into a fresh network namespace with loopback up, so that fixed ports
// never meet another run's and nothing leaves the machine.
inline NamespaceEntry enter_private_namespace() {
    if (::unshare(CLONE_NEWNET) != 0) {
        return NamespaceEntry::refused;
    }
    return loopback_up() ? NamespaceEntry::entered : NamespaceEntry::no_loopback;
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

// Where a peer's standard output goes when it is read by the test: a pipe, its lines read with
// `Process::read_line`; standard error stays this process's.
struct PipedOutput {};

class Process {
  public:
    // Starts argv[0] (an absolute path) with stdout and stderr in `log`, in this process's
    // environment.
    Process(std::vector<std::string> argv, const std::filesystem::path& log) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        spawn(std::move(argv), actions);
        posix_spawn_file_actions_destroy(&actions);
    }
    // Starts argv[0] (an absolute path) with stdout in a pipe that `read_line` reads.
    Process(std::vector<std::string> argv, PipedOutput) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        spawn(std::move(argv), actions);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        out_ = out[0];
    }
    ~Process() {
        if (out_ >= 0) {
            ::close(out_);
        }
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

    // The next line the process wrote to its piped output, without the line break; what came
    // before the end when it closed the pipe (or ended) first.
    std::string read_line() {
        std::string line;
        char c;
        while (out_ >= 0 && ::read(out_, &c, 1) == 1 && c != '\n') {
            line += c;
        }
        return line;
    }

  private:
    void spawn(std::vector<std::string> argv, const posix_spawn_file_actions_t& actions) {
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
        if (::posix_spawn(&pid_, args[0], &actions, &attributes, args.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawnattr_destroy(&attributes);
    }

    pid_t pid_ = -1;
    int out_ = -1;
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

}  // namespace peer_process
