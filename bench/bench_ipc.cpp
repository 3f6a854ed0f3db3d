// The IPC server's throughput beside a raw Unix-socket server measured in the same run.
//
// The first three figures send frames the service reads and does not answer ("ClickTime" with
// no time), so each ends where the server's own work ends: a client sends its frames, ends its
// sending side and waits until the server closes the connection, which it does only after it
// has read everything. The raw baseline is a single-threaded poll(2) loop that accepts, reads and
// discards the same bytes and closes at the end of the stream; the service runs its real accept
// loop (peer check, one task per client, frame decoding, message reading, the request handler)
// on a single-threaded runtime of its own thread. The round trip sends a request the service
// answers, beside a raw server that echoes the same bytes back (the reply is byte for byte the
// request).
//
//   ConnectFrameClose: one connection per request, one small frame on it.
//   FrameStream:       1,000 small frames on one connection.
//   Clients64:         64 clients at once, 100 small frames each.
//   RoundTrip:         one request and its reply at a time on one connection.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "ipc/handler.hpp"
#include "ipc/server.hpp"
#include "ipc_bench_support.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace ipc_bench;

const std::string kRequest = R"({"t":"ClickTime","c":null})";
const std::string kAnswered = R"({"t":"ClickTime","c":0})";

// Ends the sending side and waits until the server has closed its end.
void finish(int fd) {
    ::shutdown(fd, SHUT_WR);
    char buffer[256];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
    ::close(fd);
}

// The raw baseline: poll(2) over the listener and every client, reading and discarding, or
// echoing what it read when `Echo`.
template <bool Echo>
class RawServerOf final : public Server {
  public:
    RawServerOf() : path_((folder_.path() / "ipc_bench").string()) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const auto address = address_of(path_);
        if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 1024) != 0 || ::pipe(stop_) != 0) {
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
                int client = -1;
                while ((client = ::accept4(listener_, nullptr, nullptr,
                                           SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0) {
                    fds.push_back({client, POLLIN, 0});
                }
            }
            for (std::size_t i = 2; i < fds.size();) {
                if (fds[i].revents == 0) {
                    ++i;
                    continue;
                }
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n == 0 || (n < 0 && errno != EAGAIN)) {
                    ::close(fds[i].fd);
                    fds[i] = fds.back();
                    fds.pop_back();
                    continue;
                }
                if (Echo && n > 0) {
                    write_all(fds[i].fd, std::string(buffer, static_cast<std::size_t>(n)));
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

using RawServer = RawServerOf<false>;
using RawEchoServer = RawServerOf<true>;

// Reads exactly `size` bytes.
void read_exactly(int fd, std::size_t size) {
    char buffer[256];
    while (size > 0) {
        const ssize_t n = ::read(fd, buffer, std::min(size, sizeof buffer));
        if (n <= 0) {
            throw std::runtime_error("read failed");
        }
        size -= static_cast<std::size_t>(n);
    }
}

template <class S>
void BM_RoundTrip(benchmark::State& state) {
    S server;
    const std::string bytes = framed(kAnswered);
    const int fd = connect_to(server.path());
    for (auto _ : state) {
        write_all(fd, bytes);
        read_exactly(fd, bytes.size());
    }
    finish(fd);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

template <class S>
void BM_ConnectFrameClose(benchmark::State& state) {
    S server;
    const std::string bytes = framed(kRequest);
    for (auto _ : state) {
        const int fd = connect_to(server.path());
        write_all(fd, bytes);
        finish(fd);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

template <class S>
void BM_FrameStream(benchmark::State& state) {
    S server;
    constexpr int kFrames = 1000;
    std::string bytes;
    for (int i = 0; i < kFrames; ++i) {
        bytes += framed(kRequest);
    }
    for (auto _ : state) {
        const int fd = connect_to(server.path());
        write_all(fd, bytes);
        finish(fd);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kFrames);
}

template <class S>
void BM_Clients64(benchmark::State& state) {
    S server;
    constexpr int kClients = 64;
    constexpr int kFrames = 100;
    std::string bytes;
    for (int i = 0; i < kFrames; ++i) {
        bytes += framed(kRequest);
    }
    for (auto _ : state) {
        std::vector<std::thread> clients;
        clients.reserve(kClients);
        for (int c = 0; c < kClients; ++c) {
            clients.emplace_back([&] {
                const int fd = connect_to(server.path());
                write_all(fd, bytes);
                finish(fd);
            });
        }
        for (auto& t : clients) {
            t.join();
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kClients * kFrames);
}

BENCHMARK_TEMPLATE(BM_ConnectFrameClose, RawServer)->UseRealTime();
BENCHMARK_TEMPLATE(BM_ConnectFrameClose, ServiceServer)->UseRealTime();
BENCHMARK_TEMPLATE(BM_FrameStream, RawServer)->UseRealTime();
BENCHMARK_TEMPLATE(BM_FrameStream, ServiceServer)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Clients64, RawServer)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Clients64, ServiceServer)->UseRealTime();
BENCHMARK_TEMPLATE(BM_RoundTrip, RawEchoServer)->UseRealTime();
BENCHMARK_TEMPLATE(BM_RoundTrip, ServiceServer)->UseRealTime();

}  // namespace
