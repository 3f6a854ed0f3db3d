// The platform's TLS stack on Linux: OpenSSL with the system's configuration and default
// policy, trusting the system's default certificate locations.
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "transport/tls/native_tls.hpp"

namespace transport {

platform::Result<TlsConnector> make_native_tls_connector(bool accept_invalid) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (ctx == nullptr || SSL_CTX_set_default_verify_paths(ctx) != 1) {
        const auto code = ERR_get_error();
        ERR_clear_error();
        const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
        SSL_CTX_free(ctx);
        return platform::Error::io(platform::IoKind::other,
                                   reason != nullptr ? reason : "cannot create the TLS context");
    }
    auto context = std::make_shared<boost::asio::ssl::context>(ctx);
    SSL_CTX_set_verify(ctx, accept_invalid ? SSL_VERIFY_NONE : SSL_VERIFY_PEER, nullptr);
    return TlsConnector{std::move(context), !accept_invalid};
}

}  // namespace transport
