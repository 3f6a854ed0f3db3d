// The platform's TLS stack: a client connector with the system's own TLS settings, trusting the
// system's root certificates, checking the server's name like the portable client; accepting
// invalid certificates switches certificate checks off, nothing else.
#pragma once

#include "platform/result.hpp"
#include "transport/tls/tls_stream.hpp"

namespace transport {

// The connector; an error (the stack's reason) when it cannot be made.
platform::Result<TlsConnector> make_native_tls_connector(bool accept_invalid);

}  // namespace transport
