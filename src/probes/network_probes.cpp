// The service's network probes on their threads.
#include "probes/network_probes.hpp"

#include "probes/probe_thread.hpp"
#include "probes/socks_ws_query.hpp"

namespace tarnwick::probes {
namespace {

boost::asio::awaitable<void> query_main_endpoint(wmx_common::config::ConfigStore& store,
                                                 SocksWsQuerySeams seams) {
    (void)co_await get_socks_ws_async(store, seams);
}

NatTestSeams service_nat_seams(wmx_common::config::ConfigStore& store, uid_t own_uid) {
    NatTestSeams seams;
    seams.connect = stream_connect(store);
    seams.query_socks_ws = [&store, own_uid] {
        return query_main_endpoint(store, main_endpoint_seams(own_uid));
    };
    seams.sleep = sleep_between_attempts;
    return seams;
}

}  // namespace

NetworkProbes::NetworkProbes(wmx_common::config::ConfigStore& store, uid_t own_uid)
    : nat_(store, service_nat_seams(store, own_uid)), latency_(store, target_connect(store)) {}

void NetworkProbes::test_nat_type() {
    start_probe_thread("NAT test", [this] { nat_.run_nat_test_thread(); });
}

void NetworkProbes::test_rendezvous_server() {
    start_probe_thread("latency test", [this] { latency_.run_latency_test_thread(); });
}

}  // namespace tarnwick::probes
