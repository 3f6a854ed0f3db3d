// What the IPC benchmarks share: framing, blocking client calls on a Unix socket, and the two
// servers each figure compares, both on a thread of their own and serving a socket in a
// temporary folder: the service's IPC server with its real request handler, and the raw poll(2)
// baseline.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "ipc/handler.hpp"
#include "ipc/server.hpp"
#include "support/temp_dir.hpp"

namespace ipc_bench {

namespace asio = boost::asio;

inline std::string framed(const std::string& payload) {
    const std::uint64_t n = payload.size();
    const std::size_t size = n <= 0x3F ? 1 : n <= 0x3FFF ? 2 : n <= 0x3FFFFF ? 3 : 4;
    std::uint64_t header = (n << 2) | (size - 1);
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i) {
        bytes += static_cast<char>((header >> (8 * i)) & 0xFF);
    }
    return bytes + payload;
}

inline sockaddr_un address_of(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

inline int connect_to(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const auto address = address_of(path);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("connect failed");
    }
    return fd;
}

// Sends all of `bytes`; false when the peer is gone.
inline bool send_all(int fd, std::string_view bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        at += static_cast<std::size_t>(n);
    }
    return true;
}

inline void write_all(int fd, std::string_view bytes) {
    if (!send_all(fd, bytes)) {
        throw std::runtime_error("write failed");
    }
}

// A request the service reads and does not answer.
inline const std::string kUnansweredRequest = R"({"t":"ControllingSessionCount","c":1})";

// `count` frames of `payload`, one after another.
inline std::string framed_times(const std::string& payload, int count) {
    std::string all;
    for (int i = 0; i < count; ++i) {
        all += framed(payload);
    }
    return all;
}

// Ends the sending side and waits until the server has closed its end.
inline void finish(int fd) {
    ::shutdown(fd, SHUT_WR);
    char buffer[256];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
    ::close(fd);
}

// `clients` clients at once, each on a thread of its own: connect, send `bytes`, finish.
inline void clients_round(const std::string& path, int clients, const std::string& bytes) {
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(clients));
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&] {
            const int fd = connect_to(path);
            write_all(fd, bytes);
            finish(fd);
        });
    }
    for (auto& t : threads) {
        t.join();
    }
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A server on its own thread, serving until destroyed.
class Server {
  public:
    virtual ~Server() = default;
    virtual const std::string& path() const = 0;
};

// The service's IPC server with the real request handler and configuration store.
class ServiceServer final : public Server {
  public:
    ServiceServer()
        : path_((folder_.path() / "ipc_bench").string()),
          server_(tarnwick::ipc::ServerPlatform{[this](std::string_view) { return path_; },
                                                platform::real_system(),
                                                platform::real_process_table()},
                  tarnwick::ipc::service_request_handler, tarnwick::ipc::acts_on) {
        // The store is built on first use, under this HOME, which every run of the process
        // shares and which is removed at exit. It lies beside the build, on the disk that holds
        // the user's files (a /tmp in memory would hide the cost of every store).
        static const test_support::TempDir home(std::filesystem::current_path(), "cvx-home");
        ::setenv("HOME", home.path().c_str(), 1);
        thread_ = std::thread([this] {
            asio::co_spawn(ctx_, server_.serve("_bench"), asio::detached);
            ctx_.run();
        });
        while (!std::filesystem::exists(path_ + ".pid")) {
            std::this_thread::yield();
        }
    }
    ~ServiceServer() override {
        ctx_.stop();
        thread_.join();
    }
    const std::string& path() const override { return path_; }

  private:
    test_support::TempDir folder_{"/tmp", "cvx-bench"};
    std::string path_;
    asio::io_context ctx_{1};
    tarnwick::ipc::IpcServer server_;
    std::thread thread_;
};

// What the raw baseline sends back for the bytes of one read: nothing (`Discard`), the same bytes
// (`Echo`), or the fixed text of a type of the benchmark's own with the same static `answer`.
struct Discard {
    static std::string_view answer(std::string_view) { return {}; }
};
struct Echo {
    static std::string_view answer(std::string_view read) { return read; }
};

// The raw baseline: a single-threaded poll(2) loop over the listener and every client. It reads
// what a client sends, writes back `Answer::answer` of each read, and closes the client at the
// end of its stream (or when the client is gone while it writes).
template <class Answer>
class RawServerOf final : public Server {
  public:
    RawServerOf() : path_((folder_.path() / "ipc_bench").string()) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const auto address = address_of(path_);
        if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 1024) != 0 || ::pipe2(stop_, O_CLOEXEC) != 0) {
            throw std::runtime_error("raw server set-up failed");
        }
        thread_ = std::thread([this] { loop(); });
    }
    ~RawServerOf() override {
        (void)!::write(stop_[1], "x", 1);
        thread_.join();
        ::close(listener_);
        ::close(stop_[0]);
        ::close(stop_[1]);
    }
    const std::string& path() const override { return path_; }

  private:
    void loop() {
        std::vector<pollfd> fds{{stop_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        char buffer[8192];
        for (;;) {
            ::poll(fds.data(), fds.size(), -1);
            if (fds[0].revents != 0) {
                break;
            }
            if (fds[1].revents != 0) {
                // Clients stay blocking: a read after poll(2) reported them readable never waits.
                int client = -1;
                while ((client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0) {
                    fds.push_back({client, POLLIN, 0});
                }
            }
            for (std::size_t i = 2; i < fds.size();) {
                if (fds[i].revents == 0) {
                    ++i;
                    continue;
                }
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n <= 0 || !send_all(fds[i].fd, Answer::answer(std::string_view(
                                                       buffer, static_cast<std::size_t>(n))))) {
                    ::close(fds[i].fd);
                    fds[i] = fds.back();
                    fds.pop_back();
                    continue;
                }
                ++i;
            }
        }
        for (std::size_t i = 2; i < fds.size(); ++i) {
            ::close(fds[i].fd);
        }
    }

    test_support::TempDir folder_{"/tmp", "cvx-bench"};
    std::string path_;
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace ipc_bench
