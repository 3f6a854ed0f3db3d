// The service's side of the TLS cache reset.
#include "tls_caches.hpp"

#include <string_view>

#include "platform/log.hpp"
#include "transport/tls/tls.hpp"

namespace tarnwick {

namespace {
constexpr std::string_view kTlsLogTarget = "libtarnwick::tls";
}  // namespace

void TransportTlsCaches::reset_tls_caches() {
    transport::reset_tls_caches();
    LOG_DEBUG(kTlsLogTarget, "TLS caches reset");
}

}  // namespace tarnwick
