// The TLS stack of one attempt: the connector that the attempt's type and accept value pick,
// for the handshake (`tls_client_handshake`) over the attempt's connection.
#pragma once

#include <functional>

#include "platform/result.hpp"
#include "transport/tls/tls.hpp"
#include "transport/tls/tls_stream.hpp"

namespace transport {

// Builds the in-process client's configuration, accepting invalid certificates when asked.
using PortableTlsConfig = std::function<platform::Result<TlsConnector>(bool accept_invalid)>;

// The connector for `type`: the platform stack's for `NativeTls`, else the in-process client's
// from `portable`; either accepts invalid certificates when `accept_invalid`. An error is the
// stack's reason.
platform::Result<TlsConnector> tls_stack_connector(TlsType type, bool accept_invalid,
                                                   const PortableTlsConfig& portable);

}  // namespace transport
