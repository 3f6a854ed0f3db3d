// The service's view of the network transport's per-host TLS caches: the option watcher empties
// them through it when "allow-insecure-tls-fallback" changes.
#pragma once

#include "subsystems.hpp"

namespace tarnwick {

class TransportTlsCaches final : public TlsCachesApi {
  public:
    // Empties both caches and logs "TLS caches reset" at debug level.
    void reset_tls_caches() override;
};

}  // namespace tarnwick
