// One NAT-type attempt over the real transport beside raw Asio doing the same network work,
// both against one in-process rendezvous server on loopback, measured in the same run.
//
//   NatTestOnce: `test_nat_type_once`: two connections (the second from the first one's local
//                address and port), a request frame sent and a reply frame read on each.
//   RawAsio:     the same two connections from bound, address- and port-reusing sockets with
//                TCP_NODELAY, the same six request bytes written and the reply frame read.
//
// Each runs a fixed count of iterations: every attempt leaves its client ports in TIME_WAIT.
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <filesystem>
#include <stdexcept>

#include <benchmark/benchmark.h>
#include <boost/asio.hpp>

#include "probes/nat_type.hpp"
#include "support/fake_rendezvous_server.hpp"
#include "support/fake_system.hpp"
#include "support/io_run.hpp"
#include "support/temp_dir.hpp"
#include "wmx_common/config/config_store.hpp"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using test_support::FakeRendezvousServer;

constexpr int kIterations = 2000;
constexpr std::uint8_t kRequest[] = {0x14, 0xA2, 0x01, 0x02, 0x08, 0x03};

struct BenchFolder : test_support::TempDir {
    BenchFolder() : TempDir(std::filesystem::current_path(), "bench-nat") {}
};

void BM_NatTestOnce(benchmark::State& state) {
    BenchFolder folder;
    test_support::FakeSystem system;
    system.home = folder.path();
    wmx_common::config::ConfigStore store(system, platform::real_file_system());
    asio::io_context ctx;
    FakeRendezvousServer server(ctx);
    const std::string target = "127.0.0.1:" + std::to_string(server.port());
    store.settings_record().set_field(&wmx_common::config::Config2::rendezvous_server, target);
    // The stored server counts only when listed; the serial stays 3 (as in the request bytes)
    // because the list of the built-in servers is the one in force.
    if (store.rendezvous().get_rendezvous_server() != target) {
        store.options().set_option("rendezvous-servers", target + ",127.0.0.1:1");
        store.rendezvous().set_serial(4);
    }
    if (store.rendezvous().get_rendezvous_server() != target) {
        state.SkipWithError("the loopback server is not the current one");
        return;
    }
    tarnwick::probes::NatTestSeams seams;
    seams.connect = tarnwick::probes::stream_connect(store);
    tarnwick::probes::NatTest nat(store, std::move(seams));
    for (auto _ : state) {
        auto decided = test_support::run_until_done(ctx, nat.test_nat_type_once());
        if (!decided || !*decided) {
            state.SkipWithError("the attempt did not decide");
            return;
        }
        server.seen.clear();
    }
}

asio::awaitable<bool> raw_exchange(tcp::socket& socket) {
    co_await asio::async_write(socket, asio::buffer(kRequest), asio::use_awaitable);
    std::uint8_t header = 0;
    co_await asio::async_read(socket, asio::buffer(&header, 1), asio::use_awaitable);
    std::vector<std::uint8_t> body(header >> 2);
    co_await asio::async_read(socket, asio::buffer(body), asio::use_awaitable);
    co_return !body.empty();
}

asio::awaitable<tcp::socket> raw_connect(const tcp::endpoint& local, const tcp::endpoint& remote) {
    tcp::socket socket(co_await asio::this_coro::executor);
    socket.open(remote.protocol());
    socket.set_option(asio::socket_base::reuse_address(true));
    const int on = 1;
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    socket.bind(local);
    co_await socket.async_connect(remote, asio::use_awaitable);
    socket.set_option(tcp::no_delay(true));
    co_return socket;
}

asio::awaitable<bool> raw_attempt(tcp::endpoint a, tcp::endpoint b) {
    const tcp::endpoint any(a.address(), 0);
    auto first = co_await raw_connect(any, a);
    const auto local = first.local_endpoint();
    bool ok = co_await raw_exchange(first);
    first.close();
    auto second = co_await raw_connect(local, b);
    ok = ok && co_await raw_exchange(second);
    co_return ok;
}

void BM_RawAsio(benchmark::State& state) {
    asio::io_context ctx;
    FakeRendezvousServer server(ctx);
    const auto loopback = asio::ip::make_address("127.0.0.1");
    const tcp::endpoint a(loopback, server.port());
    const tcp::endpoint b(loopback, static_cast<std::uint16_t>(server.port() - 1));
    for (auto _ : state) {
        if (!test_support::run_until_done(ctx, raw_attempt(a, b))) {
            state.SkipWithError("no reply");
            return;
        }
        server.seen.clear();
    }
}

BENCHMARK(BM_RawAsio)->UseRealTime()->Iterations(kIterations);
BENCHMARK(BM_NatTestOnce)->UseRealTime()->Iterations(kIterations);

}  // namespace
