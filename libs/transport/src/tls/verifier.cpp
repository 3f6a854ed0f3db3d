// The portable TLS client's configuration: the policy, `NoVerifier`, and the root store of the
// built-in list (parsed once) and the system's trusted roots (read at every call).
#include "transport/tls/verifier.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <vector>

#include "platform/log.hpp"
#include "platform/trusted_roots.hpp"
#include "tls/builtin_roots.hpp"

namespace transport {
namespace {

namespace asio = boost::asio;

constexpr std::string_view kVerifierLogTarget = "wmx_common::verifier";

constexpr const char* tls13_suites =
    "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256";
constexpr const char* tls12_suites =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-RSA-CHACHA20-POLY1305";
constexpr const char* groups = "X25519:P-256:P-384";
// NoVerifier's signature schemes, in its order.
constexpr const char* no_verifier_sigalgs =
    "RSA+SHA1:ECDSA+SHA1:RSA+SHA256:ECDSA+SHA256:RSA+SHA384:ECDSA+SHA384:RSA+SHA512:"
    "ECDSA+SHA512:rsa_pss_rsae_sha256:rsa_pss_rsae_sha384:rsa_pss_rsae_sha512:ed25519:ed448";

std::string openssl_error_text(std::string_view what) {
    const auto code = ERR_get_error();
    ERR_clear_error();
    const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
    return fmt::format("{}: {}", what, reason != nullptr ? reason : "unknown error");
}

// The built-in anchors, parsed once and shared by every store (X509_STORE_add_cert takes its
// own reference).
const std::vector<X509*>& builtin_anchors() {
    static const auto* anchors = [] {
        auto* out = new std::vector<X509*>();
        platform::TrustedRoots roots;
        platform::read_pem_certificates(detail::builtin_roots_pem(), "built-in roots", roots);
        for (const auto& der : roots.certificates) {
            const unsigned char* p = der.data();
            if (X509* cert = d2i_X509(nullptr, &p, long(der.size()))) {
                out->push_back(cert);
            }
        }
        ERR_clear_error();
        return out;
    }();
    return *anchors;
}

// The store of a verifying configuration; certificates that do not parse are skipped.
X509_STORE* build_root_store() {
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr) {
        return nullptr;
    }
    for (X509* cert : builtin_anchors()) {
        X509_STORE_add_cert(store, cert);
    }
    const auto roots = platform::load_trusted_roots();
    if (!roots.errors.empty()) {
        LOG_WARN(kVerifierLogTarget, "native root CA certificate loading errors: [{}]",
                 fmt::join(roots.errors, ", "));
    }
    for (const auto& der : roots.certificates) {
        const unsigned char* p = der.data();
        if (X509* cert = d2i_X509(nullptr, &p, long(der.size()))) {
            X509_STORE_add_cert(store, cert);  // a duplicate is refused, harmlessly
            X509_free(cert);
        }
    }
    ERR_clear_error();
    return store;
}

bool apply_policy(SSL_CTX* ctx, bool accept_invalid) {
    SSL_CTX_set_security_level(ctx, accept_invalid ? 0 : 1);
    SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_TICKET);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    return SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1 &&
           SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) == 1 &&
           SSL_CTX_set_ciphersuites(ctx, tls13_suites) == 1 &&
           SSL_CTX_set_cipher_list(ctx, tls12_suites) == 1 &&
           SSL_CTX_set1_groups_list(ctx, groups) == 1;
}

}  // namespace

std::size_t builtin_root_count() {
    return builtin_anchors().size();
}

platform::Result<TlsConnector> make_tls_client_config(bool accept_invalid) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (ctx == nullptr) {
        return platform::Error::io(platform::IoKind::other,
                                   openssl_error_text("cannot create the TLS context"));
    }
    // The context owns `ctx` from here on.
    auto context = std::make_shared<asio::ssl::context>(ctx);
    if (!apply_policy(ctx, accept_invalid)) {
        return platform::Error::io(platform::IoKind::other,
                                   openssl_error_text("cannot set the TLS policy"));
    }
    if (accept_invalid) {
        SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
        if (SSL_CTX_set1_sigalgs_list(ctx, no_verifier_sigalgs) != 1) {
            return platform::Error::io(platform::IoKind::other,
                                       openssl_error_text("cannot set the signature schemes"));
        }
        return TlsConnector{std::move(context), false};
    }
    X509_STORE* store = build_root_store();
    if (store == nullptr) {
        return platform::Error::io(platform::IoKind::other,
                                   openssl_error_text("cannot build the root store"));
    }
    SSL_CTX_set_cert_store(ctx, store);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    return TlsConnector{std::move(context), true};
}

}  // namespace transport
