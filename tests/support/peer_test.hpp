// What the real-peer GoogleTest fixtures share: the move into a private network namespace of the
// test's own (skipped where that is refused), and the peers a test starts there (tinyproxy,
// microsocks, stunnel4 with the test PKI, or any other program), each with its configuration and
// output in the test's temporary folder, waited for until it listens and stopped by its pid when
// the test ends. Link the `test_peers` target.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/peer_process.hpp"
#include "support/proxy_peer.hpp"
#include "support/temp_dir.hpp"
#include "support/tls_peer.hpp"

namespace peer_test {

// For a fixture's SetUp: moves the test's thread into a fresh network namespace with loopback
// up. Skips the test where unshare is refused (`who` names what needs the namespace) and fails
// it where loopback cannot be brought up; the caller returns when IsSkipped() or
// HasFatalFailure().
inline void enter_private_namespace_or_skip(std::string_view who) {
    switch (peer_process::enter_private_namespace()) {
        case peer_process::NamespaceEntry::entered:
            return;
        case peer_process::NamespaceEntry::refused:
            GTEST_SKIP() << "unshare(CLONE_NEWNET) is refused here (" << std::strerror(errno)
                         << "); " << who << " need a private network namespace (root)";
        case peer_process::NamespaceEntry::no_loopback:
            FAIL() << "loopback of the private network namespace is not up: "
                   << std::strerror(errno);
    }
}

// The peers of one test, their files in `folder`; they are stopped, last started first, when
// this ends (which must be before the folder goes).
class Peers {
  public:
    explicit Peers(std::filesystem::path folder) : folder_(std::move(folder)) {}

    // Starts `argv` with its output in `log_name` and fails the test, showing that log and the
    // files of `also_show`, unless the process gets ready on every port of `ports`.
    void start(std::vector<std::string> argv, const std::string& log_name,
               const std::vector<std::uint16_t>& ports,
               peer_process::Readiness how = peer_process::Readiness::socket_table,
               std::initializer_list<std::string> also_show = {}) {
        const auto log = folder_ / log_name;
        peers_.push_back(std::make_unique<peer_process::Process>(std::move(argv), log));
        if (!peers_.back()->listening(ports, how)) {
            std::string shown = test_support::read_file(log);
            for (const auto& name : also_show) {
                shown += test_support::read_file(folder_ / name);
            }
            FAIL() << "not ready on the ports given: " << shown;
        }
    }

    void start_tinyproxy(const proxy_peer::Tinyproxy& proxy,
                         peer_process::Readiness how = peer_process::Readiness::socket_table) {
        const auto name = "tinyproxy" + std::to_string(proxy.port);
        start(proxy_peer::tinyproxy_argv(folder_ / (name + ".conf"), proxy), name + ".log",
              {proxy.port}, how);
    }

    void start_microsocks(std::uint16_t port, const std::string& user = "",
                          const std::string& password = "",
                          peer_process::Readiness how = peer_process::Readiness::socket_table) {
        start(proxy_peer::microsocks_argv(port, user, password),
              "microsocks" + std::to_string(port) + ".log", {port}, how);
    }

    // stunnel4 with `services` and the certificates of `pki`, logging to `stunnel_log()`.
    void start_stunnel(const std::filesystem::path& pki,
                       std::span<const tls_peer::StunnelService> services) {
        const auto config = folder_ / "stunnel.conf";
        const auto ports = tls_peer::write_stunnel_config(config, stunnel_log(), pki, services);
        start(tls_peer::stunnel_argv(config), "stunnel.out", ports,
              peer_process::Readiness::socket_table, {"stunnel.log"});
    }
    std::filesystem::path stunnel_log() const { return folder_ / "stunnel.log"; }

    // The connections that the stunnel service `name` accepted so far.
    std::size_t stunnel_accepted(std::string_view name) const {
        return tls_peer::stunnel_accepted_ports(stunnel_log(), name).size();
    }

    ~Peers() {
        while (!peers_.empty()) {
            peers_.pop_back();
        }
    }
    Peers(const Peers&) = delete;
    Peers& operator=(const Peers&) = delete;

  private:
    std::filesystem::path folder_;
    std::vector<std::unique_ptr<peer_process::Process>> peers_;
};

}  // namespace peer_test
