// Requests per second of the request handler under a mixed load of option reads and option
// stores from 16 clients at once, beside a raw Unix-socket ping-pong server in the same run.
//
// Each client sends one request and waits for its reply before the next, alternating an
// `Options` read (the whole option map back) with an `Options` store (the map written to its
// file, then the change reactions). The service runs its real IPC server, handler and
// configuration store, under a HOME of its own, on a single-threaded runtime of its own thread.
// The baseline is a single-threaded poll(2) loop that answers every request with a fixed small
// reply, so the difference is the service's decoding, work and writing.
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "ipc_bench_support.hpp"

namespace {

using namespace ipc_bench;

constexpr int kClients = 16;
constexpr int kRequestsPerClient = 50;

void read_exactly(int fd, char* into, std::size_t count) {
    while (count > 0) {
        const ssize_t n = ::read(fd, into, count);
        if (n <= 0) {
            throw std::runtime_error("read failed");
        }
        into += n;
        count -= static_cast<std::size_t>(n);
    }
}

// Reads one reply frame and drops its payload.
void read_reply(int fd) {
    unsigned char first = 0;
    read_exactly(fd, reinterpret_cast<char*>(&first), 1);
    const std::size_t size = (first & 3U) + 1;
    std::uint64_t header = first;
    for (std::size_t i = 1; i < size; ++i) {
        unsigned char b = 0;
        read_exactly(fd, reinterpret_cast<char*>(&b), 1);
        header |= static_cast<std::uint64_t>(b) << (8 * i);
    }
    std::string payload(header >> 2, '\0');
    read_exactly(fd, payload.data(), payload.size());
}

// The requests of one client: a read, then a store of a value of its own, and so on.
std::vector<std::string> client_requests(int client) {
    std::vector<std::string> requests;
    for (int i = 0; i < kRequestsPerClient; ++i) {
        if (i % 2 == 0) {
            requests.push_back(framed(R"({"t":"Options","c":null})"));
        } else {
            requests.push_back(framed(R"({"t":"Options","c":{"bench-client":")" +
                                      std::to_string(client) + "-" + std::to_string(i) + "\"}}"));
        }
    }
    return requests;
}

void run_clients(const std::string& path) {
    std::vector<std::thread> clients;
    clients.reserve(kClients);
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&path, c] {
            const auto requests = client_requests(c);
            const int fd = connect_to(path);
            for (const auto& request : requests) {
                write_all(fd, request);
                read_reply(fd);
            }
            ::close(fd);
        });
    }
    for (auto& t : clients) {
        t.join();
    }
}

// The baseline's answer: one fixed small reply per request read. Each client waits for its
// reply, so one read holds one whole request.
struct OptionsReply {
    static std::string_view answer(std::string_view) {
        static const std::string reply = framed(R"({"t":"Options","c":null})");
        return reply;
    }
};
using RawServer = RawServerOf<OptionsReply>;

template <class S>
void BM_MixedOptions16Clients(benchmark::State& state) {
    S server;
    for (auto _ : state) {
        run_clients(server.path());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kClients *
                            kRequestsPerClient);
}

BENCHMARK_TEMPLATE(BM_MixedOptions16Clients, RawServer)->UseRealTime();
BENCHMARK_TEMPLATE(BM_MixedOptions16Clients, ServiceServer)->UseRealTime();

}  // namespace
