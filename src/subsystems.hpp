// The operations that the request handler needs of the subsystems built beside the service core:
// the local access profiles with their audit log, privacy mode, the release of held keys, the TLS
// caches of the network transport, the network probes, and the local options as the service
// answers them.
//
// Each subsystem is reached through one small interface. `Subsystems::global()` holds the
// service's implementations, in `subsystems.cpp`; tests build a `Subsystems` of their own from
// fakes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/result.hpp"

namespace tarnwick {

class LocalAccessProfilesApi {
  public:
    virtual ~LocalAccessProfilesApi() = default;
    // Creates or updates the profile that the JSON document describes.
    virtual platform::Status upsert_local_access_profile(const std::string& document) = 0;
    // Deletes the profile (surrounding white space of the id ignored) and revokes its sessions.
    virtual platform::Status delete_local_access_profile(const std::string& id) = 0;
    // The profile list as JSON text; "[]" when it cannot be read.
    virtual std::string list_local_access_profiles_json() = 0;
    // The verified audit events as JSON text, newest first; "[]" for an empty log.
    virtual std::string local_access_audit_json() = 0;
};

class PrivacyModeApi {
  public:
    virtual ~PrivacyModeApi() = default;
    // Nothing when no privacy-mode implementation exists.
    virtual std::optional<platform::Status> turn_off_privacy_mode(std::int32_t conn_id,
                                                                  std::uint8_t state) = 0;
    virtual void switch_privacy_mode_impl(const std::string& impl_key) = 0;
};

class KeyReleaseApi {
  public:
    virtual ~KeyReleaseApi() = default;
    // Releases every key still held down, once per process, then logs that it did.
    virtual void fix_key_down_timeout_at_exit() = 0;
};

class TlsCachesApi {
  public:
    virtual ~TlsCachesApi() = default;
    // Empties the per-host TLS stack choice and the per-host insecure-fallback flag.
    virtual void reset_tls_caches() = 0;
};

class NetworkProbesApi {
  public:
    virtual ~NetworkProbesApi() = default;
    // Starts the latency test of the rendezvous servers on a thread of its own.
    virtual void test_rendezvous_server() = 0;
    // Starts the public IPv6 probe and the NAT-type test on threads of their own.
    virtual void test_nat_type() = 0;
};

class LocalOptionsApi {
  public:
    virtual ~LocalOptionsApi() = default;
    // The local option; for the UDP and IPv6 punch keys an empty value reads "N" unless the
    // rendezvous server in effect is a public server of the product.
    virtual std::string get_local_option(const std::string& key) = 0;
};

struct Subsystems {
    LocalAccessProfilesApi& profiles;
    PrivacyModeApi& privacy_mode;
    KeyReleaseApi& key_release;
    TlsCachesApi& tls_caches;
    NetworkProbesApi& probes;
    LocalOptionsApi& local_options;

    // The service's implementations, created on first use and never destroyed.
    static Subsystems& global();
};

}  // namespace tarnwick
