// The TLS stack of a host and the per-host memory of what worked (being built: a minimal form
// the WebSocket connect builds against until the TLS stacks land).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace wmx_common::config {
class ConfigStore;
}

namespace wmx_common {

enum class TlsType : std::uint8_t { Plain = 0, NativeTls = 1, PortableTls = 2 };

std::string_view tls_type_text(TlsType type);

std::optional<TlsType> cached_tls_type(std::string_view url);
std::uint8_t cached_accept_invalid(std::string_view url, config::ConfigStore& store);
void remember_tls_choice(std::string_view url, TlsType type, std::uint8_t accept);
void reset_tls_caches();

}  // namespace wmx_common
