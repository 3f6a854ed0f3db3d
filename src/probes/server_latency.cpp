// The latency test of the rendezvous servers.
#include "probes/server_latency.hpp"

#include <memory>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/transport_settings.hpp"
#include "probes/probe_stream.hpp"
#include "transport/connect.hpp"
#include "transport/endpoint.hpp"
#include "wmx_common/config/config_store.hpp"

namespace tarnwick::probes {
namespace {

namespace asio = boost::asio;

asio::awaitable<platform::Status> connect_and_close(std::string target, std::uint64_t timeout_ms,
                                                    common::StoreTransportSettings settings,
                                                    transport::NameResolver resolve) {
    auto stream = co_await transport::connect_to_target(std::move(target), timeout_ms, settings,
                                                        std::move(resolve));
    if (!stream) {
        co_return stream.take_error();
    }
    co_return platform::Status{};
}

}  // namespace

LatencyConnect target_connect(wmx_common::config::ConfigStore& store,
                              transport::NameResolver resolve) {
    return [&store, resolve = std::move(resolve)](std::string target, std::uint64_t timeout_ms) {
        return connect_and_close(std::move(target), timeout_ms,
                                 common::StoreTransportSettings(store), resolve);
    };
}

std::int64_t whole_micros(std::chrono::nanoseconds elapsed) {
    if (elapsed.count() < 0) {
        return 0;
    }
    return std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
}

LatencyTest::LatencyTest(wmx_common::config::ConfigStore& store, LatencyConnect connect,
                         platform::MonotonicClock* clock)
    : store_(store),
      connect_(std::move(connect)),
      clock_(clock ? *clock : platform::monotonic_clock()) {}

void LatencyTest::run_latency_test_thread() {
    run_on_own_runtime(measure_server_latencies());
}

asio::awaitable<void> LatencyTest::measure_server_latencies() {
    const auto servers = store_.rendezvous().get_rendezvous_servers();
    if (servers.size() < 2) {
        co_return;
    }
    // Every task reports on the channel when it ends, however it ends.
    auto executor = co_await asio::this_coro::executor;
    asio::experimental::channel<void(boost::system::error_code)> ended(executor, servers.size());
    for (const auto& server : servers) {
        asio::co_spawn(executor, measure_server_latency(server), [&ended](std::exception_ptr) {
            ended.try_send(boost::system::error_code{});
        });
    }
    for (std::size_t i = 0; i < servers.size(); ++i) {
        co_await ended.async_receive(asio::use_awaitable);
    }
    store_.rendezvous().reset_server_latencies();
}

asio::awaitable<void> LatencyTest::measure_server_latency(std::string server) {
    const auto start = clock_.now();
    const auto connected = co_await connect_(transport::add_default_port(server), kProbeTimeoutMs);
    const std::int64_t latency = connected ? whole_micros(clock_.now() - start) : -1;
    store_.rendezvous().update_server_latency(server, latency);
}

}  // namespace tarnwick::probes
