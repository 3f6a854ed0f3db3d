// Which TLS stack reaches a host, and whether it was reached only by accepting an invalid
// certificate: two process-wide caches keyed by the host text of a URL.
//
// The first TLS connect to a host tries the stacks in a fixed order; its success records the
// stack and the accept flag here, and later connects to the host use that choice alone. The
// accept flag counts only while the option "allow-insecure-tls-fallback" is exactly "Y"; when
// the option changes, the service empties both caches.
//
// `accept_invalid_cert` values: 0 verify, 1 accept invalid certificates, 2 verify first and
// allow a fallback to accepting. A TLS stack accepts invalid certificates when the low bit is
// set; the caches hold only that bit.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "transport/settings.hpp"

namespace transport {

enum class TlsType : std::uint8_t { Plain = 0, NativeTls = 1, PortableTls = 2 };

// "Plain", "NativeTls" or "PortableTls".
std::string_view tls_type_text(TlsType type);

// The host key of a URL: the authority after "://" (the whole text without one), up to the first
// '/', '?' or '#' (and '\' for the special schemes), without its user information. The port and
// the letter case stay.
std::string_view url_host(std::string_view url);

// `Plain` for "ws://" and "http://" URLs, else the cached type of the host, if any.
std::optional<TlsType> cached_tls_type(std::string_view url);

// 0 unless the settings' "allow-insecure-tls-fallback" is "Y" and the URL is not plain; then the
// cached flag of the host, or 2 when the host is not cached.
std::uint8_t cached_accept_invalid(std::string_view url, Settings& settings);

// Records the stack and accept flag (0 or 1) that worked for the URL's host; plain URLs are
// ignored.
void remember_tls_choice(std::string_view url, TlsType type, std::uint8_t accept_invalid);

// Empties both caches.
void reset_tls_caches();

}  // namespace transport
