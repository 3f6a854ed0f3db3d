// The service's side of the TLS cache reset.
#include "tls_caches.hpp"

#include "platform/log.hpp"
#include "wmx_common/tls/tls.hpp"

namespace tarnwick {

void TransportTlsCaches::reset_tls_caches() {
    wmx_common::reset_tls_caches();
    LOG_DEBUG("libtarnwick::tls", "TLS caches reset");
}

}  // namespace tarnwick
