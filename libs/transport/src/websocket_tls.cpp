// The TLS layer of a "wss://" attempt: the in-process client with its own configuration (or,
// when that cannot be built, a verifying context with OpenSSL's defaults and the system's
// roots), or the platform stack's connector; then the handshake with the URL's host as name.
#include "websocket_tls.hpp"

#include <openssl/ssl.h>

#include <boost/asio/ssl/context.hpp>

#include "platform/log.hpp"
#include "tls/tls_stack.hpp"
#include "transport/tls/tls_stream.hpp"
#include "transport/tls/verifier.hpp"
#include "transport/websocket.hpp"

namespace transport::websocket_tls {

class Setup {
  public:
    explicit Setup(TlsConnector c) : connector(std::move(c)) {}
    TlsConnector connector;
};

namespace {

platform::Error context_error(const boost::system::error_code& ec) {
    return platform::Error::io(platform::IoKind::other, "TLS error: " + ec.message());
}

// What the client falls back to: OpenSSL's defaults and the system's roots, verifying the
// server's chain (OpenSSL checks nothing unless asked) and speaking TLS 1.2 at least.
platform::Result<TlsConnector> default_connector() {
    auto context =
        std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_client);
    boost::system::error_code ec;
    context->set_default_verify_paths(ec);
    if (ec) {
        return context_error(ec);
    }
    context->set_verify_mode(boost::asio::ssl::verify_peer, ec);
    if (ec) {
        return context_error(ec);
    }
    if (SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION) != 1) {
        return platform::Error::io(platform::IoKind::other,
                                   "TLS error: cannot set the lowest protocol version");
    }
    return TlsConnector{std::move(context), true};
}

platform::Result<TlsConnector> portable_connector(bool accept_invalid,
                                                  const AttemptServices& services) {
    auto config = services.tls_config(accept_invalid);
    if (config) {
        return std::move(config).value();
    }
    LOG_WARN(kWebSocketLogTarget, "Failed to get client config: {}, fallback to default connector",
             config.error().text);
    return default_connector();
}

}  // namespace

platform::Result<std::shared_ptr<Setup>, AttemptFailure> prepare(const WebSocketAttempt& attempt) {
    auto connector =
        tls_stack_connector(attempt.tls_type, accepts_invalid(attempt.accept_invalid_cert),
                            [&attempt](bool accept_invalid) {
                                return portable_connector(accept_invalid, attempt.services);
                            });
    if (!connector) {
        return AttemptFailure{connector.take_error(), true};
    }
    return std::make_shared<Setup>(std::move(connector).value());
}

boost::asio::awaitable<platform::Result<ByteStream, AttemptFailure>> handshake(
    std::shared_ptr<Setup> setup, boost::asio::ip::tcp::socket socket, const std::string& host) {
    auto secured = co_await tls_client_handshake(ByteStream::from_socket(std::move(socket)),
                                                 setup->connector, host);
    if (!secured) {
        auto failure = secured.take_error();
        failure.error.text = "TLS error: " + failure.error.text;
        co_return AttemptFailure{std::move(failure.error), false, failure.certificate_rejected};
    }
    co_return std::move(secured).value();
}

}  // namespace transport::websocket_tls
