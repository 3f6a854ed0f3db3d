// The IPC server's throughput beside a raw Unix-socket server measured in the same run.
//
// The first three figures send a request the service reads, accepts and does not answer
// ("ControllingSessionCount"), so each ends where the server's own work ends: a client sends its
// frames, ends its sending side and waits until the server closes the connection, which it does
// only after it has read everything. The raw baseline is a single-threaded poll(2) loop that
// accepts, reads and discards the same bytes and closes at the end of the stream; the service runs
// its real accept loop (peer check, one task per client, frame decoding, message reading, the
// request handler) on a single-threaded runtime of its own thread. The round trip sends a request
// the service answers, beside a raw server that echoes the same bytes back (the reply is byte for
// byte the request).
//
//   ConnectFrameClose: one connection per request, one small frame on it.
//   FrameStream:       1,000 small frames on one connection.
//   Clients64:         64 clients at once, 100 small frames each.
//   RoundTrip:         one request and its reply at a time on one connection.
//
// The paired forms of FrameStream and Clients64 run a round on the raw server and one on the
// service in turn in every iteration, so that both see the same load on a shared machine; their
// counter `service_over_raw` is the service's throughput over the raw server's, of the median
// round of each.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "ipc_bench_support.hpp"

namespace {

using namespace ipc_bench;

using RawServer = RawServerOf<Discard>;
using RawEchoServer = RawServerOf<Echo>;

const std::string& kRequest = kUnansweredRequest;
const std::string kAnswered = R"({"t":"ClickTime","c":0})";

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
    const std::string bytes = framed_times(kRequest, kFrames);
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
    const std::string bytes = framed_times(kRequest, kFrames);
    for (auto _ : state) {
        clients_round(server.path(), kClients, bytes);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kClients * kFrames);
}

// One round of `run` on each server in turn per iteration; `service_over_raw` as above.
void paired(benchmark::State& state, void (*run)(const std::string& path)) {
    RawServer raw;
    ServiceServer service;
    std::vector<double> raw_seconds;
    std::vector<double> service_seconds;
    const auto timed = [run](const std::string& path) {
        const auto start = std::chrono::steady_clock::now();
        run(path);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    for (auto _ : state) {
        raw_seconds.push_back(timed(raw.path()));
        service_seconds.push_back(timed(service.path()));
    }
    state.counters["service_over_raw"] = median(raw_seconds) / median(service_seconds);
}

void frame_stream_round(const std::string& path) {
    static const std::string bytes = framed_times(kRequest, 1000);
    const int fd = connect_to(path);
    write_all(fd, bytes);
    finish(fd);
}

void clients64_round(const std::string& path) {
    static const std::string bytes = framed_times(kRequest, 100);
    clients_round(path, 64, bytes);
}

void BM_FrameStreamPaired(benchmark::State& state) {
    paired(state, frame_stream_round);
}

void BM_Clients64Paired(benchmark::State& state) {
    paired(state, clients64_round);
}

BENCHMARK_TEMPLATE(BM_ConnectFrameClose, RawServer)->UseRealTime();
BENCHMARK_TEMPLATE(BM_ConnectFrameClose, ServiceServer)->UseRealTime();
BENCHMARK_TEMPLATE(BM_FrameStream, RawServer)->UseRealTime();
BENCHMARK_TEMPLATE(BM_FrameStream, ServiceServer)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Clients64, RawServer)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Clients64, ServiceServer)->UseRealTime();
BENCHMARK_TEMPLATE(BM_RoundTrip, RawEchoServer)->UseRealTime();
BENCHMARK_TEMPLATE(BM_RoundTrip, ServiceServer)->UseRealTime();
BENCHMARK(BM_FrameStreamPaired)->UseRealTime();
BENCHMARK(BM_Clients64Paired)->MinTime(2)->UseRealTime();

}  // namespace
