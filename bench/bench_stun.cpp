// One STUN query of the public IPv6 discovery beside a raw UDP exchange of the same bytes,
// measured in the same run against the same in-process responder on ::1.
//
//   StunQuery: `query_stun_ipv6` on a single-threaded runtime: a new socket bound to [::]:0, the
//              server text resolved, the socket connected, the Binding request sent and the answer
//              read and checked under the query's time-out.
//   RawUdp:    socket(2), connect(2), send(2) of the same request bytes, recv(2) of the answer,
//              close(2).
//
// The responder is a thread with a blocking socket that answers every datagram with the same
// success response (XOR-MAPPED-ADDRESS [2001:db8::5]:443 for the transaction id 00..0B), so both
// sides pay the same wake-up of the responder.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "platform/monotonic_clock.hpp"
#include "probes/public_ipv6.hpp"
#include "support/stun_samples.hpp"

namespace {

namespace asio = boost::asio;

class Responder {
  public:
    Responder() : fd_(::socket(AF_INET6, SOCK_DGRAM, 0)) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("no ::1 for the responder");
        }
        port_ = ntohs(address.sin6_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~Responder() {
        stop_ = true;
        // A short datagram wakes the blocking receive.
        const int fd = client_socket();
        ::send(fd, "x", 1, 0);
        ::close(fd);
        thread_.join();
        ::close(fd_);
    }

    std::uint16_t port() const { return port_; }

    // A UDP socket connected to the responder.
    int client_socket() const {
        const int fd = ::socket(AF_INET6, SOCK_DGRAM, 0);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        address.sin6_port = htons(port_);
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        return fd;
    }

  private:
    // The sample answer re-keyed to the request's transaction id: the id in the header, and the
    // address (bytes 28 to 43; the id masks its last 12) masked with the new id.
    static void answer_to(const std::uint8_t* request, const std::vector<std::uint8_t>& sample,
                          std::vector<std::uint8_t>& answer) {
        for (std::size_t i = 0; i < 12; ++i) {
            answer[8 + i] = request[8 + i];
            answer[32 + i] = static_cast<std::uint8_t>(sample[32 + i] ^ test_support::kSampleId[i] ^
                                                       request[8 + i]);
        }
    }

    void serve() {
        const auto sample = test_support::from_hex(test_support::kDocumentationAnswer);
        auto answer = sample;
        std::uint8_t buffer[1500];
        sockaddr_in6 peer{};
        while (true) {
            socklen_t length = sizeof peer;
            const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0,
                                         reinterpret_cast<sockaddr*>(&peer), &length);
            if (stop_) {
                return;
            }
            if (n >= 20) {
                answer_to(buffer, sample, answer);
                ::sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&peer),
                         length);
            }
        }
    }

    int fd_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A discovery whose only STUN server is the responder.
class ResponderDiscovery {
  public:
    explicit ResponderDiscovery(std::uint16_t port)
        : server_("[::1]:" + std::to_string(port)),
          discovery_(tarnwick::probes::PublicIpv6Settings{{server_}, {}},
                     platform::monotonic_clock()) {}

    bool query(asio::io_context& io) {
        bool ok = false;
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                ok = (co_await discovery_.query_stun_ipv6(server_)).ok();
            },
            asio::detached);
        io.restart();
        io.run();
        return ok;
    }

  private:
    std::string server_;
    tarnwick::probes::PublicIpv6Discovery discovery_;
};

void StunQuery(benchmark::State& state) {
    Responder responder;
    ResponderDiscovery discovery(responder.port());
    asio::io_context io(1);
    for (auto _ : state) {
        if (!discovery.query(io)) {
            state.SkipWithError("the STUN query failed");
            return;
        }
    }
}
BENCHMARK(StunQuery)->UseRealTime();

void RawUdp(benchmark::State& state) {
    Responder responder;
    const auto request = tarnwick::probes::stun_binding_request(test_support::kSampleId);
    std::uint8_t buffer[1500];
    for (auto _ : state) {
        const int fd = responder.client_socket();
        ::send(fd, request.data(), request.size(), 0);
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        ::close(fd);
        if (n < 20) {
            state.SkipWithError("no answer");
            return;
        }
        benchmark::DoNotOptimize(buffer);
    }
}
BENCHMARK(RawUdp)->UseRealTime();

}  // namespace
