// The service's side of the TLS cache reset.
#include "tls_caches.hpp"

#include "platform/log.hpp"
#include "transport/tls/tls.hpp"

namespace tarnwick {

void TransportTlsCaches::reset_tls_caches() {
    transport::reset_tls_caches();
    LOG_DEBUG("libtarnwick::tls", "TLS caches reset");
}

}  // namespace tarnwick
