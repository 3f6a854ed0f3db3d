// A TLS client connection over a `ByteStream`, handed back as a `ByteStream` again, so that
// the HTTP CONNECT exchange, framed readers and WebSocket streams run over TLS unchanged.
//
// The server name is checked inside certificate verification (never a wildcard inside a label,
// never the subject's common name); an IP literal is checked as an IP address and is never sent
// as SNI. A failed handshake reports OpenSSL's reason with the verification result, such as
// "certificate verify failed (self-signed certificate)", and says whether the server's
// certificate was what failed.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>

#include "platform/result.hpp"
#include "transport/stream.hpp"

namespace transport {

struct TlsError {
    platform::Error error;
    // The server's certificate was refused (its chain, validity or name).
    bool certificate_rejected = false;
};

template <class T>
using TlsResult = platform::Result<T, TlsError>;

// The settings of one TLS stack for one connect: the OpenSSL context and whether the peer's
// certificate and name are checked.
struct TlsConnector {
    std::shared_ptr<boost::asio::ssl::context> context;
    bool verify = true;
};

// Runs the client handshake over `inner` for `server_name`. The caller applies the time-out;
// cancelling the operation closes nothing, dropping the result closes `inner`.
boost::asio::awaitable<TlsResult<ByteStream>> tls_client_handshake(ByteStream inner,
                                                                   TlsConnector connector,
                                                                   std::string server_name);

}  // namespace transport
