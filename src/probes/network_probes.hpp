// The service's network probes as the request handler starts them: the NAT-type test and the
// latency test of the rendezvous servers, each run on a detached thread of its own with its own
// runtime, started by `start_probe_thread`.
#pragma once

#include <sys/types.h>

#include <string_view>

#include "probes/nat_type.hpp"
#include "probes/server_latency.hpp"

namespace wmx_common::config {
class ConfigStore;
}

namespace tarnwick::probes {

// The target of the service's own lines about the probe requests it starts.
inline constexpr std::string_view kProbesLogTarget = "libtarnwick::probes";

class NetworkProbes {
  public:
    // The probes over the real transport, the main IPC endpoint and the thread sleep;
    // `own_uid` is the service's effective uid, the one the IPC endpoint's peer must have
    // (or root).
    NetworkProbes(wmx_common::config::ConfigStore& store, uid_t own_uid);

    // Starts the NAT-type test.
    void test_nat_type();
    // Starts the latency test.
    void test_rendezvous_server();

  private:
    NatTest nat_;
    LatencyTest latency_;
};

}  // namespace tarnwick::probes
