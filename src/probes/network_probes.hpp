// The service's network probes as the request handler starts them: the NAT-type test and the
// latency test of the rendezvous servers, each run on a detached thread of its own with its own
// runtime. A thread that cannot be created is logged at warn level and the caller goes on.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string_view>

#include "probes/nat_type.hpp"
#include "probes/server_latency.hpp"

namespace wmx_common::config {
class ConfigStore;
}

namespace tarnwick::probes {

// Runs a thread body on a new thread; throws std::system_error when no thread can be created.
using ThreadLauncher = std::function<void(std::function<void()>)>;

// The service's launcher: a detached std::thread.
void launch_detached_thread(std::function<void()> body);

// Starts `body` through `launch`. When the thread cannot be created, logs "Failed to start the
// {name} thread: {reason}" and returns false. An exception escaping `body` is logged at error
// level and ends only that thread.
bool start_probe_thread(std::string_view name, std::function<void()> body,
                        const ThreadLauncher& launch = launch_detached_thread);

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
