// The service's present implementations of the subsystem interfaces. Each does the least its
// operation promises; a subsystem that is built later replaces its class here.
#include "subsystems.hpp"

#include <mutex>

#include "platform/log.hpp"
#include "privacy_mode/controller.hpp"
#include "wmx_common/config/local_config.hpp"

namespace tarnwick {

namespace {

// No profile store exists yet: the list and the audit log are empty, so a delete finds no
// profile and an upsert has nowhere to keep one.
class NoLocalAccessProfiles final : public LocalAccessProfilesApi {
  public:
    platform::Status upsert_local_access_profile(const std::string&) override {
        return platform::Error{"Local access profile storage is unavailable"};
    }
    platform::Status delete_local_access_profile(const std::string&) override {
        return platform::Error{"Local access profile was not found"};
    }
    std::string list_local_access_profiles_json() override { return "[]"; }
    std::string local_access_audit_json() override { return "[]"; }
};

// Privacy mode goes to the service's controller. No key synthesis holds keys yet, so the
// release only logs that it ran.
class ServicePrivacyMode final : public PrivacyModeApi {
  public:
    void fix_key_down_timeout_at_exit() override {
        std::call_once(released_, [] {
            LOG_INFO("libtarnwick::server::input_service", "fix_key_down_timeout_at_exit");
        });
    }
    std::optional<platform::Status> turn_off_privacy_mode(std::int32_t conn_id,
                                                          std::uint8_t state) override {
        return privacy_mode::turn_off_privacy_mode(conn_id, state);
    }
    void switch_privacy_mode_impl(const std::string& impl_key) override {
        privacy_mode::switch_privacy_mode_impl(impl_key);
    }

  private:
    std::once_flag released_;
};

// The network transport keeps no TLS caches yet.
class NoTlsCaches final : public TlsCachesApi {
  public:
    void reset_tls_caches() override { LOG_DEBUG("libtarnwick::tls", "TLS caches reset"); }
};

// The probes are not built yet: a requested run is logged and nothing touches the network. No
// public server of the product is known, so the punch options read "N" when unset.
class NoNetworkProbes final : public NetworkProbesApi {
  public:
    void test_rendezvous_server() override {
        LOG_DEBUG("libtarnwick::probes", "rendezvous server latency test requested");
    }
    void test_nat_type() override { LOG_DEBUG("libtarnwick::probes", "NAT type test requested"); }
    std::string get_local_option(const std::string& key) override {
        auto value = wmx_common::config::LocalConfig::get_option(key);
        if (value.empty() && (key == "enable-udp-punch" || key == "enable-ipv6-punch")) {
            return "N";
        }
        return value;
    }
};

}  // namespace

Subsystems& Subsystems::global() {
    static auto* subsystems =
        new Subsystems{*new NoLocalAccessProfiles(), *new ServicePrivacyMode(), *new NoTlsCaches(),
                       *new NoNetworkProbes()};
    return *subsystems;
}

}  // namespace tarnwick
