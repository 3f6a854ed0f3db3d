// Requests per second of the request handler under a mixed load of option reads and option
// stores from 16 clients at once, beside two raw Unix-socket servers in the same run; the
// latency of a read while other clients store, beside the same read with nobody storing; and
// the snapshot of the watched options that an option or record store takes, beside one option
// lookup and a copy of the whole option map.
//
// Each client sends one request and waits for its reply before the next, alternating an
// `Options` read (the whole option map back) with an `Options` store (the map written to its
// file, then the change reactions). The service runs its real IPC server, handler and
// configuration store, under a HOME of its own on disk, on a single-threaded runtime of its own
// thread. The baselines are single-threaded poll(2) loops that answer every request with a fixed
// small reply: `RawServer` at once, so the difference is the service's decoding, work and
// writing; `RawDurableServer` after the durable replace of a file of the record's size for every
// store (temporary file written and flushed, renamed over the target, folder flushed), one store
// after another, so the difference is what the service makes of the disk's time.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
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

// A store of a value of the client's own, the `n`th.
std::string store_request(int client, int n) {
    return framed(R"({"t":"Options","c":{"bench-client":")" + std::to_string(client) + "-" +
                  std::to_string(n) + "\"}}");
}

// The requests of one client: a read, then a store of a value of its own, and so on.
std::vector<std::string> client_requests(int client) {
    std::vector<std::string> requests;
    for (int i = 0; i < kRequestsPerClient; ++i) {
        if (i % 2 == 0) {
            requests.push_back(framed(R"({"t":"Options","c":null})"));
        } else {
            requests.push_back(store_request(client, i));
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

// A folder beside the build, on the disk the service's HOME lies on, with the target file.
const std::string& durable_target() {
    static const test_support::TempDir folder(std::filesystem::current_path(), "cvx-durable");
    static const std::string target = (folder.path() / "Corvex2.toml").string();
    return target;
}

// Writes `text` to a temporary sibling of the target, flushes it, renames it over the target
// and flushes the folder.
void durable_replace(const std::string& text) {
    const std::string& target = durable_target();
    const std::string temp = target + ".tmp";
    const std::string parent = std::filesystem::path(target).parent_path().string();
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        ::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(temp.c_str(), target.c_str()) != 0) {
        throw std::runtime_error("durable replace failed");
    }
    const int dir = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || ::fsync(dir) != 0 || ::close(dir) != 0) {
        throw std::runtime_error("folder flush failed");
    }
}

// The text of the settings record as the service writes it for these stores.
const std::string& record_text() {
    static const std::string text = [] {
        std::string t =
            "rendezvous_server = ''\nnat_type = 0\nserial = 0\nunlock_pin = '00'\n"
            "trusted_devices = ''\n\n[options]\n";
        t += "api-server = 'https://api.corvex.com'\nbench-client = '15-49'\n";
        t += "direct-server = 'N'\nkey = 'Hc3uWq8Ns5Rk0YvLd7Tg2Pb9XmJz4Af6EiOy1lCrKtM='\n";
        return t;
    }();
    return text;
}

// The same fixed reply, after a durable replace for every store.
struct DurableOptionsReply {
    static std::string_view answer(std::string_view request) {
        if (request.find("bench-client") != std::string_view::npos) {
            durable_replace(record_text());
        }
        return OptionsReply::answer(request);
    }
};
using RawDurableServer = RawServerOf<DurableOptionsReply>;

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
BENCHMARK_TEMPLATE(BM_MixedOptions16Clients, RawDurableServer)->UseRealTime();
BENCHMARK_TEMPLATE(BM_MixedOptions16Clients, ServiceServer)->UseRealTime();

constexpr int kStoringClients = 4;
constexpr int kTimedReads = 2000;

// Stores a value of its own, one store after another, until told to stop; counts its stores.
void store_until(const std::string& path, int client, const std::atomic<bool>& stop,
                 std::atomic<int>& stores) {
    const int fd = connect_to(path);
    for (int n = 0; !stop; ++n) {
        write_all(fd, store_request(client, n));
        read_reply(fd);
        ++stores;
    }
    ::close(fd);
}

// The round trip of one `Options` read, `kTimedReads` times one after another, reported as its
// median and 99th percentile; with `storing`, while `kStoringClients` other clients store.
void read_latency(benchmark::State& state, bool storing) {
    ServiceServer server;
    const std::string request = framed(R"({"t":"Options","c":null})");
    std::vector<double> micros;
    for (auto _ : state) {
        std::atomic<bool> stop{false};
        std::atomic<int> stores{0};
        std::vector<std::thread> storers;
        for (int c = 0; storing && c < kStoringClients; ++c) {
            storers.emplace_back([&, c] { store_until(server.path(), c, stop, stores); });
        }
        while (storing && stores < kStoringClients) {
            std::this_thread::yield();
        }
        const int fd = connect_to(server.path());
        for (int i = 0; i < kTimedReads; ++i) {
            const auto start = std::chrono::steady_clock::now();
            write_all(fd, request);
            read_reply(fd);
            const std::chrono::duration<double, std::micro> took =
                std::chrono::steady_clock::now() - start;
            micros.push_back(took.count());
        }
        ::close(fd);
        stop = true;
        for (auto& t : storers) {
            t.join();
        }
        state.counters["stores"] = stores.load();
    }
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
}

BENCHMARK_CAPTURE(read_latency, quiet, false)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(read_latency, while_others_store, true)->Iterations(3)->UseRealTime();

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
