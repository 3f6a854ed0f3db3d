// The service's present implementations of the subsystem interfaces. Each does the least its
// operation promises; a subsystem that is built later replaces its class here.
#include "subsystems.hpp"

#include <mutex>

#include "local_access_profiles/profile_store.hpp"
#include "platform/log.hpp"
#include "wmx_common/config/config_store.hpp"
#include "wmx_common/config/local_config.hpp"

namespace tarnwick {

namespace {

// The profile list is read from the configuration store; changes and the audit log are not
// built yet, so an upsert has nowhere to keep a profile, a delete finds none and the log is
// empty.
class ServiceLocalAccessProfiles final : public LocalAccessProfilesApi {
  public:
    ServiceLocalAccessProfiles(wmx_common::config::ConfigStore& store, platform::System& system)
        : profiles_(store, system) {}

    platform::Status upsert_local_access_profile(const std::string&) override {
        return platform::Error{"Local access profile storage is unavailable"};
    }
    platform::Status delete_local_access_profile(const std::string&) override {
        return platform::Error{"Local access profile was not found"};
    }
    std::string list_local_access_profiles_json() override {
        return profiles_.list_local_access_profiles_json();
    }
    std::string local_access_audit_json() override { return "[]"; }

  private:
    local_access_profiles::LocalAccessProfiles profiles_;
};

// No key synthesis holds keys and no privacy-mode implementation is registered.
class NoPrivacyMode final : public PrivacyModeApi {
  public:
    void fix_key_down_timeout_at_exit() override {
        std::call_once(released_, [] {
            LOG_INFO("libtarnwick::server::input_service", "fix_key_down_timeout_at_exit");
        });
    }
    std::optional<platform::Status> turn_off_privacy_mode(std::int32_t, std::uint8_t) override {
        return std::nullopt;
    }
    void switch_privacy_mode_impl(const std::string&) override {}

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
        new Subsystems{*new ServiceLocalAccessProfiles(wmx_common::config::ConfigStore::global(),
                                                       platform::real_system()),
                       *new NoPrivacyMode(), *new NoTlsCaches(), *new NoNetworkProbes()};
    return *subsystems;
}

}  // namespace tarnwick
