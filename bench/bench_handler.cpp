// Requests per second of the request handler under a mixed load of option reads and option
// stores from 16 clients at once, beside a raw Unix-socket ping-pong server in the same run; and
// the snapshot of the watched options that an option or record store takes, beside one option
// lookup and a copy of the whole option map.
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

#include "ipc/handler.hpp"
#include "ipc/option_changes.hpp"
#include "ipc/server.hpp"
#include "ipc_bench_support.hpp"
#include "support/fake_system.hpp"
#include "support/temp_dir.hpp"
#include "wmx_common/config/config_store.hpp"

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

// A store of its own on a fake platform, holding thirty stored options besides the watched ones
// and a server list of its own, as a configured device does.
wmx_common::config::ConfigStore& snapshot_store() {
    static auto* store = [] {
        static const test_support::TempDir home("/tmp", "cvx-home");
        static test_support::FakeSystem system;
        system.home = home.path();
        auto* made = new wmx_common::config::ConfigStore(system, platform::real_file_system());
        wmx_common::config::StringMap options;
        for (int i = 0; i < 30; ++i) {
            options.emplace("bench-option-" + std::to_string(i), "value-" + std::to_string(i));
        }
        options.emplace("allow-websocket", "Y");
        options.emplace("audio-input", "Microphone");
        options.emplace("rendezvous-servers", "a.example.net,b.example.net");
        made->options().set_options(std::move(options));
        made->rendezvous().set_serial(4);  // the stored list is in force from serial 4 on
        return made;
    }();
    return *store;
}

void BM_WatchedOptionsSnapshot(benchmark::State& state) {
    auto& store = snapshot_store();
    for (auto _ : state) {
        auto watched = tarnwick::ipc::capture_watched_options(store);
        benchmark::DoNotOptimize(watched);
    }
}

void BM_OneOptionLookup(benchmark::State& state) {
    auto& store = snapshot_store();
    const std::string key = "disable-udp";
    for (auto _ : state) {
        auto value = store.options().get_option(key);
        benchmark::DoNotOptimize(value);
    }
}

void BM_WholeOptionMapCopy(benchmark::State& state) {
    auto& store = snapshot_store();
    for (auto _ : state) {
        auto all = store.options().get_options();
        benchmark::DoNotOptimize(all);
    }
}

BENCHMARK(BM_OneOptionLookup);
BENCHMARK(BM_WatchedOptionsSnapshot);
BENCHMARK(BM_WholeOptionMapCopy);

}  // namespace
