// The root certificates that the system trusts for TLS server authentication, as DER bytes,
// read afresh at every call.
//
// On Linux they come from the bundle file named by SSL_CERT_FILE (else the system bundle
// /etc/ssl/certs/ca-certificates.crt) and, when SSL_CERT_DIR is set, from every file in the
// folders it lists (separated by ':'). Only "CERTIFICATE" blocks count; other PEM blocks are
// skipped. A file that cannot be read, or a block that is broken (no end line, a wrong end
// label, bad base64), gives an error "{path}: {reason}" and the rest still loads. Whether the
// DER bytes hold a certificate is for the caller to check.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct TrustedRoots {
    std::vector<std::vector<std::uint8_t>> certificates;  // DER
    std::vector<std::string> errors;
};

// Adds the certificate blocks of a PEM text to `out`; errors name `path`.
void read_pem_certificates(std::string_view text, std::string_view path, TrustedRoots& out);

// The system's trusted roots.
TrustedRoots load_trusted_roots();

}  // namespace platform
