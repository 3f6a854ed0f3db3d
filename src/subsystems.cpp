// The service's implementations of the subsystem interfaces: each class hands the handler's
// operations to its subsystem.
#include "subsystems.hpp"

#include "key_release/key_release.hpp"
#include "local_access_profiles/profile_requests.hpp"
#include "platform/log.hpp"
#include "privacy_mode/controller.hpp"
#include "probes/network_probes.hpp"
#include "probes/public_ipv6.hpp"
#include "probes/punch_option.hpp"
#include "tls_caches.hpp"
#include "wmx_common/config/config_store.hpp"

namespace tarnwick {

namespace {

// Local access profiles and their audit log, kept in the configuration store.
class ServiceLocalAccessProfiles final : public LocalAccessProfilesApi {
  public:
    ServiceLocalAccessProfiles(wmx_common::config::ConfigStore& store, platform::System& system)
        : profiles_(store, system),
          audit_(store, system),
          requests_(store, profiles_, audit_, ipc::ActiveConnections::global()) {}

    platform::Status upsert_local_access_profile(const std::string& document) override {
        return requests_.upsert_local_access_profile(document);
    }
    platform::Status delete_local_access_profile(const std::string& id) override {
        return requests_.delete_local_access_profile(id);
    }
    std::string list_local_access_profiles_json() override {
        return requests_.list_local_access_profiles_json();
    }
    std::string local_access_audit_json() override { return requests_.local_access_audit_json(); }

  private:
    local_access_profiles::LocalAccessProfiles profiles_;
    local_access_profiles::LocalAccessAudit audit_;
    local_access_profiles::LocalAccessProfileRequests requests_;
};

// Privacy mode goes to the service's controller.
class ServicePrivacyMode final : public PrivacyModeApi {
  public:
    std::optional<platform::Status> turn_off_privacy_mode(std::int32_t conn_id,
                                                          std::uint8_t state) override {
        return privacy_mode::turn_off_privacy_mode(conn_id, state);
    }
    void switch_privacy_mode_impl(const std::string& impl_key) override {
        privacy_mode::switch_privacy_mode_impl(impl_key);
    }
};

// The release of held keys goes to the process-wide key release.
class ServiceKeyRelease final : public KeyReleaseApi {
  public:
    void fix_key_down_timeout_at_exit() override {
        key_release::KeyRelease::global().fix_key_down_timeout_at_exit();
    }
};

// The network probes on their own threads. A NAT-type retest starts the public IPv6 discovery
// first, then the NAT-type test.
class ServiceNetworkProbes final : public NetworkProbesApi {
  public:
    ServiceNetworkProbes(wmx_common::config::ConfigStore& store, platform::System& system)
        : probes_(store, system.effective_uid()) {}

    void test_rendezvous_server() override {
        LOG_DEBUG(probes::kProbesLogTarget, "rendezvous server latency test requested");
        probes_.test_rendezvous_server();
    }
    void test_nat_type() override {
        probes::start_public_ipv6_thread();
        LOG_DEBUG(probes::kProbesLogTarget, "NAT type test requested");
        probes_.test_nat_type();
    }

  private:
    probes::NetworkProbes probes_;
};

// The local options of the store with the default rule of the hole-punching options.
class ServiceLocalOptions final : public LocalOptionsApi {
  public:
    explicit ServiceLocalOptions(wmx_common::config::ConfigStore& store) : store_(store) {}

    std::string get_local_option(const std::string& key) override {
        return probes::get_local_option(store_, key);
    }

  private:
    wmx_common::config::ConfigStore& store_;
};

}  // namespace

Subsystems& Subsystems::global() {
    static auto* subsystems =
        new Subsystems{*new ServiceLocalAccessProfiles(wmx_common::config::ConfigStore::global(),
                                                       platform::real_system()),
                       *new ServicePrivacyMode(),
                       *new ServiceKeyRelease(),
                       *new TransportTlsCaches(),
                       *new ServiceNetworkProbes(wmx_common::config::ConfigStore::global(),
                                                 platform::real_system()),
                       *new ServiceLocalOptions(wmx_common::config::ConfigStore::global())};
    return *subsystems;
}

}  // namespace tarnwick
