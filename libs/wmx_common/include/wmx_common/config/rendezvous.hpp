// The rendezvous servers: which servers exist (the server list), which one is current, the
// latencies the latency test measures (the fastest server becomes the current one), and the NAT
// type and server-list serial the NAT-type test learns.
//
// The list is the option "custom-rendezvous-server" when set (the built-in table keeps it
// empty), else the entries of the option "rendezvous-servers" that hold a '.' once the stored
// serial is above 3, else the built-in servers. Lock order: `CONFIG2`, then the latency mutex.
// Log target: "wmx_common::config".
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wmx_common/config/options.hpp"
#include "wmx_common/config/settings_config.hpp"

namespace wmx_common::config {

// The pieces of the text between commas that hold a '.', in order and untrimmed.
std::vector<std::string> server_list_entries(std::string_view text);
// The server list as the settings seen through `settings` give it; never empty.
std::vector<std::string> rendezvous_servers_in(const SettingsView& settings);

class RendezvousServers {
  public:
    RendezvousServers(Options& options, SettingsRecord& settings);

    // Never empty.
    std::vector<std::string> get_rendezvous_servers();
    // The current server with a port: ":21116" is appended to a text without any ':'.
    std::string get_rendezvous_server();

    // Records the latency (microseconds; -1 for a server that could not be reached) and makes
    // the fastest server with a latency above 0 the stored current server.
    void update_server_latency(const std::string& server, std::int64_t latency);
    void reset_server_latencies();
    // The largest latency recorded; 0 when none is.
    std::int64_t get_online_state();

    std::int32_t get_nat_type();
    void set_nat_type(std::int32_t nat_type);
    // The stored serial, but never below 3.
    std::int32_t get_serial();
    void set_serial(std::int32_t serial);

  private:
    std::optional<std::string> fastest_server();
    std::string latencies_text();

    Options& options_;
    SettingsRecord& settings_;
    std::mutex latencies_mutex_;  // SERVER_LATENCIES
    std::map<std::string, std::int64_t> latencies_;
};

}  // namespace wmx_common::config
