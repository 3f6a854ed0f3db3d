// A connect through a SOCKS5 proxy with `connect_stream` (settings read from the store, proxy
// resolved, target parsed, bound socket, negotiation under its time-outs) against two baselines
// of the same run: a direct `connect_stream` to the same target, and the least a SOCKS5 connect
// can cost, a blocking exchange of the same bytes over a plain socket.
//
// The proxy is microsocks from Debian's package, started here on a free loopback port and
// stopped by pid at the end; the target is a loopback listener that accepts and closes. Each
// benchmark runs a fixed number of connects, so the closed connections waiting out TIME_WAIT
// stay far below the ephemeral port range.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "common/transport_settings.hpp"
#include "support/fake_system.hpp"
#include "support/peer_process.hpp"
#include "support/proxy_peer.hpp"
#include "support/temp_dir.hpp"
#include "transport/connect.hpp"
#include "wmx_common/config/config_store.hpp"

namespace {

namespace asio = boost::asio;
constexpr int kConnects = 2000;

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

int connect_to(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    auto address = loopback(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// A listener on a free loopback port; `port()` tells which.
class Listener {
  public:
    Listener() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        auto address = loopback(0);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 128);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~Listener() { ::close(fd_); }
    int fd() const { return fd_; }
    std::uint16_t port() const { return port_; }

  private:
    int fd_;
    std::uint16_t port_ = 0;
};

// The target: accepts and closes each connection, until the process ends.
class Target {
  public:
    Target() {
        std::thread([fd = listener_.fd()] {
            for (;;) {
                const int client = ::accept(fd, nullptr, nullptr);
                if (client < 0) {
                    return;
                }
                ::close(client);
            }
        }).detach();
    }
    std::uint16_t port() const { return listener_.port(); }

  private:
    Listener listener_;
};

// microsocks on a free loopback port, stopped by pid.
class Microsocks {
  public:
    Microsocks()
        : port_(Listener().port()),  // free a moment ago; nothing else here takes ports
          process_(proxy_peer::microsocks_argv(port_), "/dev/null"),
          ready_(process_.listening(port_, peer_process::Readiness::connect)) {}
    bool ready() const { return ready_; }
    std::uint16_t port() const { return port_; }

  private:
    std::uint16_t port_;
    peer_process::Process process_;
    bool ready_;
};

// A store on the fake platform in a temporary folder, with the given proxy or none, read through
// the service's settings adapter.
struct Store {
    explicit Store(std::optional<std::string> proxy) {
        system.home = folder.path();
        if (proxy) {
            store.proxy().set_socks(wmx_common::config::Socks5Server{*proxy, "", ""});
        }
    }
    test_support::TempDir folder;
    test_support::FakeSystem system;
    wmx_common::config::ConfigStore store{system, platform::real_file_system()};
    tarnwick::common::StoreTransportSettings settings{store};
};

void run_connects(benchmark::State& state, std::optional<std::string> proxy,
                  std::uint16_t target_port) {
    Store store(std::move(proxy));
    asio::io_context io;
    const std::string target = "127.0.0.1:" + std::to_string(target_port);
    for (auto _ : state) {
        bool ok = false;
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                auto stream =
                    co_await transport::connect_stream(target, std::nullopt, 5000, store.settings);
                ok = stream.ok();
            },
            asio::detached);
        io.run();
        io.restart();
        if (!ok) {
            state.SkipWithError("connect_stream failed");
            return;
        }
    }
}

Target& target() {
    static auto* t = new Target();
    return *t;
}

Microsocks& proxy() {
    static Microsocks m;
    return m;
}

void BM_ConnectStreamThroughSocks5(benchmark::State& state) {
    if (!proxy().ready()) {
        state.SkipWithError("microsocks did not start");
        return;
    }
    run_connects(state, "socks5://127.0.0.1:" + std::to_string(proxy().port()), target().port());
}
BENCHMARK(BM_ConnectStreamThroughSocks5)->Iterations(kConnects)->UseRealTime();

void BM_ConnectStreamDirect(benchmark::State& state) {
    run_connects(state, std::nullopt, target().port());
}
BENCHMARK(BM_ConnectStreamDirect)->Iterations(kConnects)->UseRealTime();

// The same SOCKS5 bytes over a blocking socket: greeting, method reply, connect request to
// 127.0.0.1, ten-byte reply.
void BM_BlockingSocks5Exchange(benchmark::State& state) {
    if (!proxy().ready()) {
        state.SkipWithError("microsocks did not start");
        return;
    }
    const std::uint16_t port = target().port();
    const unsigned char request[] = {
        5, 1, 0, 1, 127, 0, 0, 1, std::uint8_t(port >> 8), std::uint8_t(port)};
    for (auto _ : state) {
        const int fd = connect_to(proxy().port());
        unsigned char reply[10];
        const bool ok = fd >= 0 && ::write(fd, "\x05\x01\x00", 3) == 3 &&
                        ::recv(fd, reply, 2, MSG_WAITALL) == 2 && reply[1] == 0 &&
                        ::write(fd, request, sizeof request) == sizeof request &&
                        ::recv(fd, reply, 10, MSG_WAITALL) == 10 && reply[1] == 0;
        if (fd >= 0) {
            ::close(fd);
        }
        if (!ok) {
            state.SkipWithError("SOCKS5 exchange failed");
            return;
        }
    }
}
BENCHMARK(BM_BlockingSocks5Exchange)->Iterations(kConnects)->UseRealTime();

}  // namespace
