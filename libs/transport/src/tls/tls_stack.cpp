// The TLS stack of one attempt.
#include "tls/tls_stack.hpp"

#include "transport/tls/native_tls.hpp"

namespace transport {

platform::Result<TlsConnector> tls_stack_connector(TlsType type, bool accept_invalid,
                                                   const PortableTlsConfig& portable) {
    if (type == TlsType::NativeTls) {
        return make_native_tls_connector(accept_invalid);
    }
    return portable(accept_invalid);
}

}  // namespace transport
