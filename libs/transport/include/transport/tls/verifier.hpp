// The configuration of the portable TLS client: a fresh OpenSSL context per call with its whole
// policy set here, whatever the system's OpenSSL configuration says.
//
// Policy: TLS 1.2 and 1.3; TLS 1.3 suites with AES-GCM or ChaCha20-Poly1305; TLS 1.2 only ECDHE
// key exchange with AES-GCM or ChaCha20-Poly1305; groups X25519, P-256, P-384; no
// renegotiation, ALPN or session reuse. A verifying configuration trusts the built-in root
// list and the system's trusted roots (read afresh, their loading errors logged as a warning);
// `NoVerifier` checks nothing and offers its own list of signature schemes.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/result.hpp"
#include "transport/tls/tls_stream.hpp"

namespace transport {

// The verifier that accepts every server certificate, whatever its chain, name or time.
struct NoVerifier {
    static constexpr std::string_view debug_text = "NoVerifier";
    // The signature schemes it offers, in order (TLS SignatureScheme code points).
    static constexpr std::array<std::uint16_t, 13> signature_schemes = {
        0x0201, 0x0203, 0x0401, 0x0403, 0x0501, 0x0503, 0x0601,
        0x0603, 0x0804, 0x0805, 0x0806, 0x0807, 0x0808,
    };
};

// The portable client's configuration, accepting invalid certificates or verifying. Only a
// verifying configuration can fail, when its verifier cannot be built.
platform::Result<TlsConnector> make_tls_client_config(bool accept_invalid);

// How the built-in root list parses: the number of trust anchors in it.
std::size_t builtin_root_count();

}  // namespace transport
